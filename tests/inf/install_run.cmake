# The engine's tests that open an offline Windows do it through the host-style volume directory.
foreach(t inf_cleanup_test inf_install_run_test inf_install_hostile_test inf_install_section_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE halvane_host_volume)
  endif()
endforeach()

# Benchmark, run by hand (not registered as a test): inf_install_run_bench.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(inf_install_run_bench ${CMAKE_CURRENT_LIST_DIR}/install_run_bench.cpp)
  target_link_libraries(inf_install_run_bench PRIVATE halvane_testlib halvane_host_volume
                        benchmark::benchmark)
  target_compile_definitions(inf_install_run_bench PRIVATE
    HALVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HALVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    HALVANE_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
endif()
