# The exports as a host sees them: their symbols in libhalvane.so, and a host program built from
# the public headers that links against the shared library and runs.
add_test(NAME install_exports_symbols
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/exports.sh $<TARGET_FILE:halvane>)
add_executable(install_export_host ${CMAKE_CURRENT_SOURCE_DIR}/install/export_host.cpp)
target_include_directories(install_export_host PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(install_export_host PRIVATE halvane ICU::uc)
add_test(NAME install_export_host COMMAND install_export_host)
