# A host program that links libhalvane.so and defines collector functions of its own, which the
# library must call in place of its own: it cannot use the common test main, which links the
# static library and with it the library's definitions.
add_executable(framework_collector_host_test ${CMAKE_CURRENT_LIST_DIR}/collector_host.cpp)
target_include_directories(framework_collector_host_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(framework_collector_host_test PRIVATE halvane GTest::gtest GTest::gtest_main
                      Threads::Threads ${CMAKE_DL_LIBS})
gtest_discover_tests(framework_collector_host_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The 28 collector functions are global functions of the library's dynamic symbol table.
add_test(NAME framework_collector_exports
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/collector_exports.sh $<TARGET_FILE:halvane>)
