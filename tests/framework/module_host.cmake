# A host program that links libhalvane.so and defines counting collector functions of its own,
# which the library calls in place of its own; its children end through exit(), so the library's
# exit handlers run in them as they do in a host process that unloads the library.
add_executable(framework_module_host_test ${CMAKE_CURRENT_LIST_DIR}/module_host.cpp)
target_include_directories(framework_module_host_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(framework_module_host_test PRIVATE halvane GTest::gtest GTest::gtest_main)
gtest_discover_tests(framework_module_host_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
