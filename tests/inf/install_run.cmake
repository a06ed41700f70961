# The engine's tests that open an offline Windows do it through the host-style volume directory.
foreach(t inf_cleanup_test inf_install_run_test inf_install_hostile_test inf_install_section_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE halvane_host_volume)
  endif()
endforeach()

# The benchmark inf_install_run_bench (found by the benchmark glob) opens its Windows the same way.
if(TARGET inf_install_run_bench)
  target_link_libraries(inf_install_run_bench PRIVATE halvane_host_volume)
endif()
