# The library's error codes and location tags:
#   - the header of the error codes (generated/error_codes.h), made from the table
#     resources/error_codes.txt; every layer sees it through halvane_deps, and it is installed for
#     hosts beside the host-visible headers that include it;
#   - the check that no location tag stands twice in the sources (cmake/check_tags.py), run
#     before any layer is compiled, so that a duplicate fails the build.
set(HALVANE_ERROR_CODES_TABLE ${PROJECT_SOURCE_DIR}/resources/error_codes.txt)
set(HALVANE_ERROR_CODES_HEADER ${PROJECT_BINARY_DIR}/generated/error_codes.h)
set(HALVANE_TAG_STAMP ${PROJECT_BINARY_DIR}/generated/location_tags.checked)

add_custom_command(
  OUTPUT ${HALVANE_ERROR_CODES_HEADER}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/make_error_codes.py
          --table ${HALVANE_ERROR_CODES_TABLE} --header ${HALVANE_ERROR_CODES_HEADER}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_error_codes.py ${PROJECT_SOURCE_DIR}/cmake/make_catalog.py
          ${HALVANE_ERROR_CODES_TABLE}
  COMMENT "Generating the error codes"
  VERBATIM)
add_custom_target(halvane_error_codes DEPENDS ${HALVANE_ERROR_CODES_HEADER})

set(tag_sources)
foreach(folder framework fileobj registry hwdetect inf install tools)
  file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND tag_sources ${folder_sources})
endforeach()
add_custom_command(
  OUTPUT ${HALVANE_TAG_STAMP}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/check_tags.py ${PROJECT_SOURCE_DIR}
          --stamp ${HALVANE_TAG_STAMP}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/check_tags.py ${tag_sources}
  COMMENT "Checking that every location tag is unique"
  VERBATIM)
add_custom_target(halvane_tag_check DEPENDS ${HALVANE_TAG_STAMP})

foreach(layer IN LISTS HALVANE_LAYERS_WITH_SOURCES)
  add_dependencies(halvane_${layer} halvane_error_codes halvane_tag_check)
endforeach()
add_dependencies(halvane halvane_tag_check)
# A program built on libhalvane.so, as a host is, sees the generated headers as an installed host
# does: the host-visible headers include them.
target_include_directories(halvane INTERFACE ${PROJECT_BINARY_DIR}/generated)
add_dependencies(halvane_host halvane_error_codes)

install(FILES ${HALVANE_ERROR_CODES_HEADER} DESTINATION include/halvane)
