# The scheduled-installation tests open the offline Windows through the host-style volume directory.
target_link_libraries(install_schedule_install_test PRIVATE halvane_host_volume)
