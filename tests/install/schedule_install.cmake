# The scheduled-installation tests open the offline Windows through the host-style volume directory.
target_link_libraries(install_tests PRIVATE halvane_host_volume)
