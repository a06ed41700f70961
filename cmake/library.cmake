# The library is built in layers, each its own object library over the sources of one folder:
#
#   framework -> fileobj -> inf_syntax -> registry -> hwdetect -> inf -> install -> tools
#
# (inf_syntax is the INF parser in inf/syntax/, a small library of its own below the engine.) A
# layer links only the layers before it in this order, and its sources see only the headers of
# those layers and its own: each layer gets an include folder of its own in the build tree that
# holds links to the allowed source folders and nothing else, so an include of a higher layer's
# header fails to compile. tests/tools/layering.py is the second fence, over the sources.
#
# The objects of every layer are compiled once and linked twice: into libhalvane.so (everything
# hidden but what carries HALVANE_EXPORT) and into a static library that the tests link, so that
# tests can reach internal functions.

# Libraries and generated headers that every layer, the library and its tests share.
add_library(halvane_deps INTERFACE)
target_include_directories(halvane_deps INTERFACE ${PROJECT_BINARY_DIR}/generated)
target_include_directories(halvane_deps SYSTEM INTERFACE ${MSPACK_INCLUDE_DIR})
target_link_libraries(halvane_deps INTERFACE ICU::uc ICU::i18n ICU::data ${MSPACK_LIBRARY}
                      Threads::Threads ${CMAKE_DL_LIBS})

# The layers defined so far, lowest first, their folders, and those of them that have sources.
set(HALVANE_LAYERS)
set(HALVANE_LAYER_FOLDERS)
set(HALVANE_LAYERS_WITH_SOURCES)

# halvane_add_layer(NAME [FOLDER]): the layer halvane_NAME over FOLDER/*.cpp (FOLDER defaults to
# NAME; inf/syntax is the folder of inf_syntax), above every layer defined before it. A folder that
# is absent or holds no source yet gives an empty layer (an interface target that only passes the
# lower layers on); the glob is checked again at every build, so the first source added turns it
# into an object library.
function(halvane_add_layer name)
  set(folder ${name})
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  endif()
  set(include_dir ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${include_dir})
  file(MAKE_DIRECTORY ${include_dir})
  foreach(visible IN LISTS HALVANE_LAYER_FOLDERS ITEMS ${folder})
    # A folder below a lower layer's folder is already visible through it.
    set(covered FALSE)
    foreach(other IN LISTS HALVANE_LAYER_FOLDERS ITEMS ${folder})
      string(FIND "${visible}" "${other}/" at)
      if(at EQUAL 0)
        set(covered TRUE)
      endif()
    endforeach()
    if(covered)
      continue()
    endif()
    get_filename_component(parent ${include_dir}/${visible} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${visible} ${include_dir}/${visible} SYMBOLIC)
  endforeach()

  # A layer's sources may also sit one folder down (registry/hive/), in the same target, unless
  # that folder is a layer of its own.
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/${folder}/*/*.cpp)
  foreach(other IN LISTS HALVANE_LAYER_FOLDERS)
    string(FIND "${other}" "${folder}/" at)
    if(at EQUAL 0)
      list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${other}/")
    endif()
  endforeach()
  set(below ${HALVANE_LAYERS})
  list(TRANSFORM below PREPEND halvane_)
  if(sources)
    add_library(halvane_${name} OBJECT ${sources})
    target_include_directories(halvane_${name} PRIVATE ${include_dir})
    target_compile_definitions(halvane_${name} PRIVATE HALVANE_BUILDING_LIBRARY)
    target_compile_options(halvane_${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    target_link_libraries(halvane_${name} PUBLIC halvane_deps ${below})
    list(APPEND HALVANE_LAYERS_WITH_SOURCES ${name})
  else()
    add_library(halvane_${name} INTERFACE)
    target_link_libraries(halvane_${name} INTERFACE halvane_deps ${below})
  endif()
  list(APPEND HALVANE_LAYERS ${name})
  list(APPEND HALVANE_LAYER_FOLDERS ${folder})
  set(HALVANE_LAYERS ${HALVANE_LAYERS} PARENT_SCOPE)
  set(HALVANE_LAYER_FOLDERS ${HALVANE_LAYER_FOLDERS} PARENT_SCOPE)
  set(HALVANE_LAYERS_WITH_SOURCES ${HALVANE_LAYERS_WITH_SOURCES} PARENT_SCOPE)
endfunction()

halvane_add_layer(framework)
halvane_add_layer(fileobj)
halvane_add_layer(inf_syntax inf/syntax)
halvane_add_layer(registry)
halvane_add_layer(hwdetect)
halvane_add_layer(inf)
halvane_add_layer(install)

set(halvane_layer_objects)
foreach(layer IN LISTS HALVANE_LAYERS_WITH_SOURCES)
  list(APPEND halvane_layer_objects $<TARGET_OBJECTS:halvane_${layer}>)
endforeach()

add_library(halvane SHARED ${halvane_layer_objects})
target_link_libraries(halvane PRIVATE halvane_deps)
target_link_options(halvane PRIVATE -Wl,--no-undefined -Wl,-z,defs)
set_target_properties(halvane PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN"
                      SKIP_BUILD_RPATH OFF BUILD_WITH_INSTALL_RPATH ON)
target_link_options(halvane PRIVATE -Wl,--enable-new-dtags)

# What the tests and the tools link: every layer's objects, and the whole source tree as include
# root (tools and tests sit above every layer).
add_library(halvane_testlib STATIC ${halvane_layer_objects})
target_include_directories(halvane_testlib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(halvane_testlib PUBLIC halvane_deps)
