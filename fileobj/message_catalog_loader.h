#pragma once
// Loading the message catalog from the resource archive. The library does it once, while it is
// being loaded (a static initialiser that runs before every other static object of the library),
// and ends the host process when it cannot: no text of the library exists without the catalog.
#include <cstdint>

// Reads the catalog member `name` through ResourceOpenHook into `table` (`expected_count` text
// pointers) and a new block of its texts. True on success: then `block` owns the block (release it
// with delete[]), entry i of the table points at text i inside it, and the block is published as
// the catalog range. False when the member cannot be opened, a read fails or comes short, the
// count differs from `expected_count`, an offset does not start a complete NUL-terminated text
// inside the text area, or no memory can be had; a block already made stays with `block` then,
// and the table is left unchanged. Bytes after the text area are not read.
bool LoadMessageCatalog(const char* name, const void** table, uint32_t expected_count,
                        char*& block);

// Loads "halvane.msg" into MessageCatalog with `block` as the holder (set to null first); calls
// abort() when that fails.
void LoadModuleMessages(char*& block);
