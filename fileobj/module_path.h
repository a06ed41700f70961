#pragma once
// The path of the library's own file, which carries the resource archive and has the device
// database beside it.
#include "framework/string.h"

// The path of the file that holds the library: found through the dynamic loader on the first call,
// or, when the loader reports no path, the process's executable (read from /proc/self/exe). Never
// fails; at worst the text is empty. The result is one process-wide buffer of 4096 bytes, filled
// once and returned by every call.
const char* GetModulePath();

// The bytes of GetModulePath, each widened to the UTF-16 unit of the same value (no decoding).
Processor::String GetModulePathWidened();

// The bytes of GetModulePath as a file name of the file-object layer: a byte below 0x80 becomes
// the unit of the same value, any other byte b the unit U+F800 | b, whatever the code page. Made on
// the first call; every call returns the same buffer, which lives until the library is unloaded
// and must not be freed.
const char16_t* GetModulePathW();
