# The resource tests' fixtures and helper programs, and the resource archive of the test programs
# that want the real message catalog.
#
# A test program that calls halvane_use_resource_archive(<target>) finds its catalog the way the
# library does: the catalog loader is linked into it (it runs from its static initialiser),
# GetModulePath names the program's own file, and that file carries a section .zip with the test
# archive (the library's four members and the fixtures below); libresource.so is found through the
# program's RUNPATH. Other test programs run without a catalog (every entry null), as the framework
# tests expect.
set(resource_fixtures ${CMAKE_CURRENT_BINARY_DIR}/resource_fixtures)
set(resource_test_archive ${resource_fixtures}/test_resources.zip)
set(resource_catalog_variants count1242 count1244 cut_offsets cut_text extra_bytes bad_offset
    no_terminator odd_offset utf16_unterminated)
set(resource_elf_fixtures good32 good64 extended32 extended64 big_endian truncated table_past_end
    zip_past_end zip_offset_wraps name_table_index_out name_outside_table zip_nobits no_zip
    zip32_past_end)

set(resource_fixture_files ${resource_test_archive})
foreach(variant IN LISTS resource_catalog_variants)
  list(APPEND resource_fixture_files ${resource_fixtures}/lib_${variant}.zip)
endforeach()
foreach(fixture IN LISTS resource_elf_fixtures)
  list(APPEND resource_fixture_files ${resource_fixtures}/${fixture}.elf)
endforeach()
add_custom_command(
  OUTPUT ${resource_fixture_files}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/make_resource_fixtures.py
          ${resource_fixtures} ${HALVANE_CATALOG}
          assistant.inf=${PROJECT_SOURCE_DIR}/resources/assistant.inf
          drovan_assistant.exe=${HALVANE_ASSISTANT_EXE}
          halvane.xml=${HALVANE_RESOURCE_XML}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_resource_fixtures.py ${HALVANE_CATALOG}
          ${HALVANE_ASSISTANT_EXE} ${PROJECT_SOURCE_DIR}/resources/assistant.inf
          ${HALVANE_RESOURCE_XML}
  COMMENT "Making the resource test fixtures"
  VERBATIM)
add_custom_target(halvane_resource_fixtures DEPENDS ${resource_fixture_files})
add_dependencies(halvane_resource_fixtures halvane_archive)

# The test archive as a section without flags, as in the library.
add_library(halvane_test_archive OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_archive_section.c)
target_compile_definitions(halvane_test_archive PRIVATE
                           HALVANE_TEST_ARCHIVE="${resource_test_archive}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_archive_section.c PROPERTIES
                            OBJECT_DEPENDS ${resource_test_archive})
add_dependencies(halvane_test_archive halvane_resource_fixtures)

# Links libresource.so into `target` so that its RUNPATH finds the library (sanitized builds: as a
# dependency, see cmake/resources.cmake).
function(halvane_link_resource_library target)
  if(HALVANE_SANITIZE)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:halvane_needed,resource>")
  else()
    target_link_libraries(${target} PRIVATE resource)
  endif()
endfunction()

# Gives a test program the test archive and the start-up catalog load (nothing else references
# the loader, so it is forced in by name).
function(halvane_use_resource_archive target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:halvane_test_archive>)
  add_dependencies(${target} halvane_test_archive)
  target_link_options(${target} PRIVATE "LINKER:--require-defined=_Z18LoadModuleMessagesRPc")
  halvane_link_resource_library(${target})
endfunction()

# Copies of libhalvane.so whose archive holds a catalog variant, each with libresource.so beside
# it; one without libresource.so; and one with a damaged halvane.msg lying beside it, which must
# not be read.
set(resource_library_copies)
function(resource_library_copy name archive with_resource_library)
  set(dir ${resource_fixtures}/${name})
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir})
  if(archive)
    list(APPEND commands COMMAND ${CMAKE_OBJCOPY} --update-section .zip=${archive}
         $<TARGET_FILE:halvane> ${dir}/libhalvane.so)
  else()
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:halvane> ${dir})
  endif()
  set(outputs ${dir}/libhalvane.so)
  if(with_resource_library)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:resource> ${dir})
    list(APPEND outputs ${dir}/libresource.so)
  endif()
  add_custom_command(OUTPUT ${outputs} ${commands}
                     DEPENDS halvane resource ${archive} VERBATIM)
  set(resource_library_copies ${resource_library_copies} ${outputs} PARENT_SCOPE)
endfunction()
foreach(variant IN LISTS resource_catalog_variants)
  resource_library_copy(lib_${variant} ${resource_fixtures}/lib_${variant}.zip TRUE)
endforeach()
resource_library_copy(no_resource_library "" FALSE)
resource_library_copy(catalog_beside "" TRUE)
add_custom_command(
  OUTPUT ${resource_fixtures}/catalog_beside/halvane.msg
  COMMAND Python3::Interpreter -c
          "import sys; d = open(sys.argv[1], 'rb').read(); open(sys.argv[2], 'wb').write(d[:100])"
          ${HALVANE_CATALOG} ${resource_fixtures}/catalog_beside/halvane.msg
  DEPENDS ${HALVANE_CATALOG} ${resource_fixtures}/catalog_beside/libhalvane.so
  VERBATIM)
list(APPEND resource_library_copies ${resource_fixtures}/catalog_beside/halvane.msg)
add_custom_target(halvane_resource_library_copies DEPENDS ${resource_library_copies})
add_dependencies(halvane_resource_library_copies halvane_resource_fixtures)

# A host that loads a library; a libresource.so that counts calls; the own-path functions as a
# shared library and as a program.
add_executable(resource_load_host ${CMAKE_CURRENT_LIST_DIR}/resource_load_host.cpp)
target_link_libraries(resource_load_host PRIVATE ${CMAKE_DL_LIBS})
add_library(resource_count_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/resource_count_shim.c)
target_compile_definitions(resource_count_shim PRIVATE
                           HALVANE_REAL_RESOURCE_LIBRARY="$<TARGET_FILE:resource>")
target_link_libraries(resource_count_shim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(resource_count_shim PROPERTIES OUTPUT_NAME resource C_VISIBILITY_PRESET hidden
                      LIBRARY_OUTPUT_DIRECTORY ${resource_fixtures}/shim)
add_dependencies(resource_count_shim resource)
add_library(module_path_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/module_path_probe.cpp)
target_link_libraries(module_path_probe PRIVATE halvane_testlib)
add_executable(module_path_probe_program ${CMAKE_CURRENT_LIST_DIR}/module_path_probe.cpp)
target_compile_definitions(module_path_probe_program PRIVATE MODULE_PATH_PROBE_PROGRAM)
target_link_libraries(module_path_probe_program PRIVATE halvane_testlib)

target_compile_definitions(fileobj_resource_library_test PRIVATE
  HALVANE_FIXTURES="${resource_fixtures}" HALVANE_LIBRARY="$<TARGET_FILE:halvane>")
halvane_link_resource_library(fileobj_resource_library_test)
add_dependencies(fileobj_resource_library_test halvane halvane_resource_fixtures)

target_compile_definitions(fileobj_resource_file_test PRIVATE
  HALVANE_LIBRARY="$<TARGET_FILE:halvane>")
add_dependencies(fileobj_resource_file_test halvane)
halvane_use_resource_archive(fileobj_resource_file_test)

# The loading and module-path tests are files of the folder's common program.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/resource_load_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS HALVANE_FIXTURES="${resource_fixtures}" HALVANE_LIBRARY="$<TARGET_FILE:halvane>"
  HALVANE_LOAD_HOST="$<TARGET_FILE:resource_load_host>"
  $<$<BOOL:${HALVANE_SANITIZE}>:HALVANE_SANITIZED_BUILD>)
add_dependencies(fileobj_tests halvane halvane_resource_library_copies resource_load_host
                 resource_count_shim)

set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/module_path_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS HALVANE_PROBE_LIBRARY="$<TARGET_FILE:module_path_probe>"
  HALVANE_PROBE_PROGRAM="$<TARGET_FILE:module_path_probe_program>")
add_dependencies(fileobj_tests module_path_probe module_path_probe_program)

# The catalog file read by a reader of its own, and the generator's handling of bad tables.
add_test(NAME fileobj_catalog_reader
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check_catalog.py ${HALVANE_CATALOG}
                 ${PROJECT_SOURCE_DIR}/resources/messages.txt)
add_test(NAME fileobj_catalog_generator
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/catalog_generator_test.py
                 ${PROJECT_SOURCE_DIR}/cmake/make_catalog.py)
