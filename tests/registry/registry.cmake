# The registry tests run the hivedump tool of the same build.
foreach(t registry_hive_test registry_corpus_test registry_oracle_test registry_hivedump_test)
  if(TARGET ${t})
    add_dependencies(${t} hivedump)
  endif()
endforeach()

# The benchmark program (tests/CMakeLists.txt builds it) compares key creation with hivex's C write
# API when its header is installed (libhivex-dev).
find_path(HIVEX_INCLUDE_DIR hivex.h)
find_library(HIVEX_LIBRARY hivex)
if(TARGET registry_hive_bench AND HIVEX_INCLUDE_DIR AND HIVEX_LIBRARY)
  target_include_directories(registry_hive_bench SYSTEM PRIVATE ${HIVEX_INCLUDE_DIR})
  target_link_libraries(registry_hive_bench PRIVATE ${HIVEX_LIBRARY})
  target_compile_definitions(registry_hive_bench PRIVATE HALVANE_HAVE_HIVEX)
endif()
