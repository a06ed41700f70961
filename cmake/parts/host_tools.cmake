# Host-side code in tools/: the host-style volume directory that tests and host tools use. It
# builds on the library's internal POSIX directory, so it links the library's static form.
add_library(halvane_host_volume STATIC ${PROJECT_SOURCE_DIR}/tools/host_volume_dir.cpp)
target_link_libraries(halvane_host_volume PUBLIC halvane_testlib)
