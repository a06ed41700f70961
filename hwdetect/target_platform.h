#pragma once
// The processor architecture of the offline Windows, from the Machine field of the PE header of
// its System32\ntdll.dll.
#include <cstdint>

#include "error_codes.h"

class i_dir;
class rio_dir;

// The target platform. It selects the INF decorations ntx86, ntia64 and ntamd64.
enum Platform : int32_t {
  PlatformNone = 0,  // any Machine value other than the three below
  PlatformX86 = 1,   // 0x014C
  PlatformIa64 = 2,  // 0x0200
  PlatformX64 = 3,   // 0x8664
};

// The decoration of INF section names that the platform selects ("ntx86", "ntia64", "ntamd64");
// null for PlatformNone and any other value.
const char16_t* PlatformDecoration(uint32_t platform);

// The platform's name in the platform fields of INF files: the decoration without its "nt"
// ("x86", "ia64", "amd64"); the empty text for PlatformNone and any other value.
const char16_t* PlatformName(uint32_t platform);

// Opens `windowsDir` (NUL-terminated UTF-16, relative to `root`) and reads its platform as the
// second form does. Throws Common::Error 0x1d0007, traced at level 4 first, on every failure.
Platform DetectPlatform(rio_dir* root, const char16_t* windowsDir);

// Reads System32\ntdll.dll in the Windows directory and maps its Machine field. An unlisted
// Machine is PlatformNone, not an error. Throws Common::Error 0x1d0007, traced at level 4 first,
// when the file is missing, short or not a PE image; the cause is the failing object's error.
Platform DetectPlatform(i_dir* windowsDir);
