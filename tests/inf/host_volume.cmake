# The engine's tests and benchmarks that open a fixture Windows do it through the host-style volume
# directory.
foreach(target IN ITEMS inf_tests inf_install_run_bench)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE halvane_host_volume)
  endif()
endforeach()
