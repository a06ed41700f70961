# Benchmarks, run by hand (not registered as tests): inf_parse_bench.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(inf_parse_bench ${CMAKE_CURRENT_LIST_DIR}/parse_bench.cpp)
  target_link_libraries(inf_parse_bench PRIVATE halvane_testlib benchmark::benchmark)
  target_compile_definitions(inf_parse_bench PRIVATE HALVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
