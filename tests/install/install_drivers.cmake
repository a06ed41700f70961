# The install tests run the library's exports as the shared library runs them: the resource archive
# (the catalog, the assistant's INF and program) sits in the test program's own section .zip, the
# catalog loader's start-up initialiser is linked in, and libresource.so is a dependency that the
# loader's dlopen by name finds already loaded.
set(CMAKE_LINK_LIBRARY_USING_halvane_install_needed
    "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_halvane_install_needed_SUPPORTED TRUE)
foreach(test IN ITEMS install_install_drivers_test)
  target_link_libraries(${test} PRIVATE "$<LINK_LIBRARY:halvane_install_needed,resource>")
  add_dependencies(${test} halvane_archive)
  set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS ${HALVANE_ARCHIVE})
  add_custom_command(
    TARGET ${test} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --add-section .zip=${HALVANE_ARCHIVE}
            --set-section-flags .zip=contents,readonly $<TARGET_FILE:${test}>
    COMMENT "Adding the resource archive to ${test}"
    VERBATIM)
endforeach()
