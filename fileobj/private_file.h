#pragma once
// Private files: what the library keeps in a shared directory (the temporary directory) while it
// works, where no other user may read it or slip a link in its place.
#include <cstdint>

#include "fileobj/dir.h"
#include "fileobj/file.h"

// The mode of a private file: readable and writable by its owner only.
constexpr uint32_t kPrivateFileMode = 0600;

// Creates the file `name` (one component) in `dir` for reading and writing, unshared: exclusively,
// so an existing entry of that name (a symbolic link included) is never opened or followed, with
// kPrivateFileMode. Only the library's local directories create private files; any other directory
// gets 0x4000e. Null, with the directory's error, on failure.
rio_file* CreatePrivateFile(rio_dir& dir, const char16_t* name);
