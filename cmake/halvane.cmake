# The library is built from every source of the subsystem folders. The objects are compiled once and
# linked twice: into libhalvane.so (everything hidden but what carries HALVANE_EXPORT) and into a
# static library that the tests link, so that tests can reach internal functions.
set(HALVANE_SUBSYSTEMS framework fileobj registry hwdetect inf install)
set(halvane_sources)
foreach(dir IN LISTS HALVANE_SUBSYSTEMS)
  file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND halvane_sources ${dir_sources})
endforeach()

# Include paths and libraries that the objects, the library and its tests share.
add_library(halvane_deps INTERFACE)
target_include_directories(halvane_deps INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_include_directories(halvane_deps SYSTEM INTERFACE ${MSPACK_INCLUDE_DIR})
target_link_libraries(halvane_deps INTERFACE ICU::uc ICU::i18n ICU::data ${MSPACK_LIBRARY}
                      Threads::Threads ${CMAKE_DL_LIBS})

add_library(halvane_objects OBJECT ${halvane_sources})
target_compile_definitions(halvane_objects PRIVATE HALVANE_BUILDING_LIBRARY)
target_compile_options(halvane_objects PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
target_link_libraries(halvane_objects PUBLIC halvane_deps)

add_library(halvane SHARED $<TARGET_OBJECTS:halvane_objects>)
target_link_libraries(halvane PRIVATE halvane_deps)
target_link_options(halvane PRIVATE -Wl,--no-undefined -Wl,-z,defs)
set_target_properties(halvane PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN"
                      SKIP_BUILD_RPATH OFF BUILD_WITH_INSTALL_RPATH ON)
target_link_options(halvane PRIVATE -Wl,--enable-new-dtags)

add_library(halvane_testlib STATIC $<TARGET_OBJECTS:halvane_objects>)
target_link_libraries(halvane_testlib PUBLIC halvane_deps)

# Further build pieces (generated resources, the resource-library stand-in, tools) add themselves here.
file(GLOB halvane_extra_cmake CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/parts/*.cmake)
foreach(f IN LISTS halvane_extra_cmake)
  include(${f})
endforeach()
