# A test program that is built like the library itself: the library's objects, its start-up and
# shutdown initialisers, and the resource archive in its own section .zip, from which the catalog
# loader reads the real catalog while the program is loaded. The resource library is a dependency,
# so the catalog loader's dlopen by name finds it already loaded.
set(CMAKE_LINK_LIBRARY_USING_halvane_startup_needed
    "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_halvane_startup_needed_SUPPORTED TRUE)
add_executable(framework_module_startup_test ${CMAKE_CURRENT_LIST_DIR}/module_startup.cpp)
target_link_libraries(framework_module_startup_test PRIVATE halvane_test_main
                      "$<LINK_LIBRARY:halvane_startup_needed,resource>")
add_dependencies(framework_module_startup_test halvane_archive)
set_property(TARGET framework_module_startup_test APPEND PROPERTY LINK_DEPENDS ${HALVANE_ARCHIVE})
add_custom_command(
  TARGET framework_module_startup_test POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --add-section .zip=${HALVANE_ARCHIVE}
          --set-section-flags .zip=contents,readonly $<TARGET_FILE:framework_module_startup_test>
  COMMENT "Adding the resource archive to framework_module_startup_test"
  VERBATIM)
gtest_discover_tests(framework_module_startup_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
