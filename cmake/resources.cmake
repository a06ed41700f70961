# The resources that libhalvane.so carries in its section .zip, and the resource library
# libresource.so that reads them:
#   - the message catalog halvane.msg and the header of its entry names (generated/message_ids.h),
#     both made from resources/messages.txt;
#   - the assistant's INF file and its Windows service program, built with mingw-w64;
#   - the resource description halvane.xml, made from resources/halvane.xml.in with the catalog's
#     count;
#   - the ZIP archive of the four, built with fixed dates so that it is reproducible, and added to
#     the linked library as a section that is not loaded;
#   - libresource.so, built beside libhalvane.so, whose RUNPATH $ORIGIN finds it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(HALVANE_MINGW_CC i686-w64-mingw32-gcc REQUIRED)
find_path(HALVANE_ZIP_INCLUDE_DIR zip.h REQUIRED)
find_library(HALVANE_ZIP_LIBRARY zip REQUIRED)

set(HALVANE_RESOURCE_DIR ${PROJECT_BINARY_DIR}/resources)
set(HALVANE_CATALOG ${HALVANE_RESOURCE_DIR}/halvane.msg)
set(HALVANE_CATALOG_HEADER ${PROJECT_BINARY_DIR}/generated/message_ids.h)
set(HALVANE_ASSISTANT_EXE ${HALVANE_RESOURCE_DIR}/drovan_assistant.exe)
set(HALVANE_ARCHIVE ${HALVANE_RESOURCE_DIR}/resources.zip)
file(MAKE_DIRECTORY ${HALVANE_RESOURCE_DIR})

# The catalog's number of entries, as the table's line "count N" gives it.
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/messages.txt catalog_count_line REGEX "^count [0-9]+$")
string(REGEX REPLACE "^count " "" HALVANE_CATALOG_COUNT "${catalog_count_line}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/resources/messages.txt)
set(HALVANE_RESOURCE_XML ${HALVANE_RESOURCE_DIR}/halvane.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/halvane.xml.in ${HALVANE_RESOURCE_XML} @ONLY)

add_custom_command(
  OUTPUT ${HALVANE_CATALOG} ${HALVANE_CATALOG_HEADER}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/make_catalog.py
          --table ${PROJECT_SOURCE_DIR}/resources/messages.txt
          --catalog ${HALVANE_CATALOG} --header ${HALVANE_CATALOG_HEADER}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_catalog.py ${PROJECT_SOURCE_DIR}/resources/messages.txt
  COMMENT "Generating the message catalog"
  VERBATIM)
add_custom_target(halvane_catalog DEPENDS ${HALVANE_CATALOG} ${HALVANE_CATALOG_HEADER})
foreach(layer IN LISTS HALVANE_LAYERS_WITH_SOURCES)
  add_dependencies(halvane_${layer} halvane_catalog)
endforeach()

# No time stamp in the PE header and no symbols: the same source gives the same bytes.
add_custom_command(
  OUTPUT ${HALVANE_ASSISTANT_EXE}
  COMMAND ${HALVANE_MINGW_CC} -std=c11 -O2 -Wall -Wextra -mconsole -s -Wl,--no-insert-timestamp
          -o ${HALVANE_ASSISTANT_EXE}
          ${PROJECT_SOURCE_DIR}/resources/assistant/drovan_assistant.c -ladvapi32
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/assistant/drovan_assistant.c
  COMMENT "Building the assistant service program"
  VERBATIM)

# halvane_make_archive(OUTPUT <zip> MEMBERS <name>=<file>...): a reproducible ZIP archive of the
# given members, in the order given. Tests use it for archives of their own.
function(halvane_make_archive)
  cmake_parse_arguments(arg "" "OUTPUT" "MEMBERS" ${ARGN})
  set(files)
  foreach(member IN LISTS arg_MEMBERS)
    string(REGEX REPLACE "^[^=]*=" "" file "${member}")
    list(APPEND files ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/make_archive.py ${arg_OUTPUT}
            ${arg_MEMBERS}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_archive.py ${files}
    COMMENT "Building ${arg_OUTPUT}"
    VERBATIM)
endfunction()

# The members of the library's archive, in their order in it.
set(HALVANE_ARCHIVE_MEMBERS
    halvane.msg=${HALVANE_CATALOG}
    assistant.inf=${PROJECT_SOURCE_DIR}/resources/assistant.inf
    drovan_assistant.exe=${HALVANE_ASSISTANT_EXE}
    halvane.xml=${HALVANE_RESOURCE_XML})
halvane_make_archive(OUTPUT ${HALVANE_ARCHIVE} MEMBERS ${HALVANE_ARCHIVE_MEMBERS})
add_custom_target(halvane_archive DEPENDS ${HALVANE_ARCHIVE})
# The catalog's rule is then run by halvane_catalog alone, never twice at the same time.
add_dependencies(halvane_archive halvane_catalog)

# The resource library: C, its nine functions exported, everything else hidden.
add_library(resource SHARED
  ${PROJECT_SOURCE_DIR}/resource_stub/elf_section.c
  ${PROJECT_SOURCE_DIR}/resource_stub/error_blob.c
  ${PROJECT_SOURCE_DIR}/resource_stub/resource_library.c)
target_include_directories(resource PRIVATE ${PROJECT_SOURCE_DIR})
target_include_directories(resource SYSTEM PRIVATE ${HALVANE_ZIP_INCLUDE_DIR})
target_link_libraries(resource PRIVATE ${HALVANE_ZIP_LIBRARY})
target_compile_definitions(resource PRIVATE _GNU_SOURCE)
set_target_properties(resource PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
                      C_VISIBILITY_PRESET hidden)
target_link_options(resource PRIVATE -Wl,--no-undefined)

# AddressSanitizer's dlopen interceptor makes the dynamic loader search from the sanitizer runtime,
# which has no RUNPATH, so a bare-name dlopen from sanitized code never looks beside the library.
# Sanitized builds therefore also name libresource.so as a dependency (the loader finds it through
# RUNPATH at load time, and the later dlopen by name finds it already loaded). Other builds load it
# only by name, as the library is meant to.
set(CMAKE_LINK_LIBRARY_USING_halvane_needed
    "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_halvane_needed_SUPPORTED TRUE)
if(HALVANE_SANITIZE)
  target_link_libraries(halvane PRIVATE "$<LINK_LIBRARY:halvane_needed,resource>")
endif()

# The archive goes into the linked library as a section without the alloc flag, so the loader
# never maps it and strip keeps it. Relinking (when the archive changes) rewrites the section.
add_dependencies(halvane halvane_archive resource)
set_property(TARGET halvane APPEND PROPERTY LINK_DEPENDS ${HALVANE_ARCHIVE})
add_custom_command(
  TARGET halvane POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --add-section .zip=${HALVANE_ARCHIVE}
          --set-section-flags .zip=contents,readonly $<TARGET_FILE:halvane>
  COMMENT "Adding the resource archive to libhalvane.so"
  VERBATIM)
