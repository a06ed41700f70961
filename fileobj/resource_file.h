#pragma once
// The members of the resource archive that the library carries in its own file, read as streams
// through the resource library libresource.so.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fileobj/file.h"
#include "framework/error.h"
#include "framework/shared_library.h"

// Opens a member of the resource archive by its name as stored in the archive. Returns a stream
// owned by the caller (delete it through its virtual destructor), or null when the member cannot
// be opened. Throws the loader's Common::Error when libresource.so cannot be loaded.
using ResourceOpener = si_file* (*)(const char* name);

// The process-wide opener through which the catalog loader and the driver installation read the
// archive. It points at OpenResourceFile from the start; nothing replaces it.
extern ResourceOpener ResourceOpenHook;

// Forwards to OpenResourceFileImpl.
si_file* OpenResourceFile(const char* name);

// Opens the member in the archive of GetModulePath's file: the stream holds its own reference of
// the resource library. A member that cannot be opened gives null, its error discarded.
si_file* OpenResourceFileImpl(const char* name);

// The resource library's data handle, made on the first call that finds the library ready and
// kept until the library is unloaded (then closed once). 0 while the library gives none; each call
// asks again. Throws when libresource.so cannot be loaded (a later call tries again).
uintptr_t GetResourceLibrary();

// Loads "libresource.so" by its bare name, searched as the dynamic loader searches (the library's
// RUNPATH is its own directory). Throws the loader's Common::Error on failure.
std::unique_ptr<Common::SharedLibrary> LoadResourceLibrary();

// The error a stream keeps when the resource library reports a failure: the error deserialized
// from the library's blob (`blob` of `size` bytes, null when the library gave none), or `own` when
// there is no blob or it yields no record, so that a failure is never turned into success.
Common::Error ChooseResourceError(const void* blob, size_t size, const Common::Error& own);
