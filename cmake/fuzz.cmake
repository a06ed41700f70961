# The fuzz configuration: built by scripts/fuzz into a tree of its own with clang. Every object,
# the library's included, gets libFuzzer's coverage instrumentation; the fuzz executables that
# tests/fuzz/fuzz.cmake defines link libFuzzer itself. The ordinary configurations leave it off.
option(HALVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(HALVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HALVANE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # The library's objects are defined already; what is defined after this comes from the options.
  foreach(layer IN LISTS HALVANE_LAYERS_WITH_SOURCES)
    target_compile_options(halvane_${layer} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
