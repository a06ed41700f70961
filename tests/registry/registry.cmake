# The registry tests run the hivedump tool of the same build.
foreach(t registry_hive_test registry_corpus_test registry_oracle_test registry_hivedump_test)
  if(TARGET ${t})
    add_dependencies(${t} hivedump)
  endif()
endforeach()

# Benchmarks, run by hand or by scripts/bench (not registered as tests): registry_hive_bench, with
# hivex's C write API as the peer of key creation when its header is installed (libhivex-dev).
find_package(benchmark QUIET)
find_path(HIVEX_INCLUDE_DIR hivex.h)
find_library(HIVEX_LIBRARY hivex)
if(benchmark_FOUND)
  add_executable(registry_hive_bench ${CMAKE_CURRENT_LIST_DIR}/hive_bench.cpp)
  target_link_libraries(registry_hive_bench PRIVATE halvane_testlib benchmark::benchmark)
  if(HIVEX_INCLUDE_DIR AND HIVEX_LIBRARY)
    target_include_directories(registry_hive_bench SYSTEM PRIVATE ${HIVEX_INCLUDE_DIR})
    target_link_libraries(registry_hive_bench PRIVATE ${HIVEX_LIBRARY})
    target_compile_definitions(registry_hive_bench PRIVATE HALVANE_HAVE_HIVEX)
  endif()
  target_compile_definitions(registry_hive_bench PRIVATE
    HALVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HALVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(registry_hive_bench hivedump)
endif()
