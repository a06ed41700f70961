# libFuzzer targets. Every tests/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput, and
# tests/fuzz/seeds/<name>/ holds its seeds. The fuzz configuration (HALVANE_FUZZ, see
# cmake/fuzz.cmake) makes each the fuzzer fuzz_<name>, run by scripts/fuzz. The ordinary
# configurations make each fuzz_<name>_replay, which feeds the target every seed, and register that
# as the test fuzz_<name>_seeds. A file tests/fuzz/seeds/<name>.shared names folders of the shared
# corpus (one a line, relative to ../shared) whose files are further seeds where they exist; they
# are read from there, never copied.
file(GLOB halvane_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(src IN LISTS halvane_fuzz_sources)
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  if(HALVANE_FUZZ)
    add_executable(fuzz_${name} ${src})
    target_link_libraries(fuzz_${name} PRIVATE halvane_testlib)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    set(shared_seeds)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/seeds/${name}.shared)
      file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/seeds/${name}.shared shared_folders)
      foreach(folder IN LISTS shared_folders)
        if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/../shared/${folder})
          list(APPEND shared_seeds ${PROJECT_SOURCE_DIR}/../shared/${folder})
        endif()
      endforeach()
    endif()
    add_executable(fuzz_${name}_replay ${src} ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_${name}_replay PRIVATE halvane_testlib)
    add_test(NAME fuzz_${name}_seeds
             COMMAND fuzz_${name}_replay ${CMAKE_CURRENT_LIST_DIR}/seeds/${name} ${shared_seeds})
  endif()
endforeach()
