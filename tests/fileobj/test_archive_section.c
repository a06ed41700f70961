/* Gives a test program the section ".zip" that the library's own file carries, holding the test
 * archive (the library's members and the fixtures of the resource tests). Test programs find
 * their catalog at start-up the way the library does: through their own file. The section has
 * no flags, so it is not loaded, as in the library. */
__asm__(".section .zip,\"\",@progbits\n"
        ".incbin \"" HALVANE_TEST_ARCHIVE "\"\n"
        ".previous\n");
