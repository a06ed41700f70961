# The library's error codes:
#   - the header of the error codes (generated/error_codes.h), made from the table
#     resources/error_codes.txt; every layer sees it through halvane_deps, and it is installed for
#     hosts beside the host-visible headers that include it.
set(HALVANE_ERROR_CODES_TABLE ${PROJECT_SOURCE_DIR}/resources/error_codes.txt)
set(HALVANE_ERROR_CODES_HEADER ${PROJECT_BINARY_DIR}/generated/error_codes.h)

add_custom_command(
  OUTPUT ${HALVANE_ERROR_CODES_HEADER}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/make_error_codes.py
          --table ${HALVANE_ERROR_CODES_TABLE} --header ${HALVANE_ERROR_CODES_HEADER}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_error_codes.py ${PROJECT_SOURCE_DIR}/cmake/make_catalog.py
          ${HALVANE_ERROR_CODES_TABLE}
  COMMENT "Generating the error codes"
  VERBATIM)
add_custom_target(halvane_error_codes DEPENDS ${HALVANE_ERROR_CODES_HEADER})

foreach(layer IN LISTS HALVANE_LAYERS_WITH_SOURCES)
  add_dependencies(halvane_${layer} halvane_error_codes)
endforeach()
# A program built on libhalvane.so, as a host is, sees the generated headers as an installed host
# does: the host-visible headers include them.
target_include_directories(halvane INTERFACE ${PROJECT_BINARY_DIR}/generated)
add_dependencies(halvane_host halvane_error_codes)

install(FILES ${HALVANE_ERROR_CODES_HEADER} DESTINATION include/halvane)
