# The registry tests run the hivedump tool of the same build.
add_dependencies(registry_tests hivedump)

# The benchmark program (tests/CMakeLists.txt builds it) compares key creation with hivex's C write
# API when its header is installed (libhivex-dev).
find_path(HIVEX_INCLUDE_DIR hivex.h)
find_library(HIVEX_LIBRARY hivex)
if(TARGET registry_hive_bench AND HIVEX_INCLUDE_DIR AND HIVEX_LIBRARY)
  target_include_directories(registry_hive_bench SYSTEM PRIVATE ${HIVEX_INCLUDE_DIR})
  target_link_libraries(registry_hive_bench PRIVATE ${HIVEX_LIBRARY})
  target_compile_definitions(registry_hive_bench PRIVATE HALVANE_HAVE_HIVEX)
endif()
