# Benchmark of the driver matching, run by hand (not registered as a test): inf_matching_bench.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(inf_matching_bench ${CMAKE_CURRENT_LIST_DIR}/matching_bench.cpp)
  target_link_libraries(inf_matching_bench PRIVATE halvane_testlib benchmark::benchmark)
  target_compile_definitions(inf_matching_bench PRIVATE
    HALVANE_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared" HALVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
