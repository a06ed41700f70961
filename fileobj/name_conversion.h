#pragma once
// Conversion between the UTF-16 names of the file-object layer and the bytes the Linux file system
// stores. One process-wide converter for the locale's code page (opened on first need and kept
// until the process ends) serves every name. Bytes the code page cannot decode become U+F800|b
// (U+F880..U+F8FF); a code page that cannot encode those code points turns them back into the same
// byte, so under it every name read from the file system can be handed back to it.
#include "framework/export.h"

// Converts a NUL-terminated byte string. Returns a new[] UTF-16 buffer with its NUL, owned by the
// caller, or null when the conversion fails. Host-visible: a host names the files of its own file
// system to the library's directories with it, as the library's own tools do.
HALVANE_EXPORT char16_t* NarrowToWide(const char* bytes);

// Converts a NUL-terminated UTF-16 name. Returns a new[] byte buffer with its NUL, owned by the
// caller, or null when the name holds something the code page cannot encode (other than
// U+F880..U+F8FF) or an unpaired surrogate.
char* WideToNarrow(const char16_t* name);
