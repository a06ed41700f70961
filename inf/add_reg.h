#pragma once
// AddReg: applies one AddReg section of an INF file to the offline registry, and the multi-string
// helpers that the registry edits of the engine share.
//
// Every line of the section reads "root, subkey, value name, flags, data...". The root is HKR (the
// key that the caller's context stands for), HKLM (the SYSTEM or SOFTWARE hive, chosen by the
// subkey's first component) or HKCR (SOFTWARE\Classes); the flags choose what is done with the
// value (created key only, deletion, keep or only-existing tests) and its type (string, expandable
// string, multi-string with optional append, binary, 32-bit number). String data may name the
// directory variables %10%, %11%, %12% and %17%, which become the offline system's Windows,
// system32, drivers and inf paths as the installed system names them.
//
// The section stops at its first failing line and that line's error is returned; what earlier lines
// wrote stays written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "error_codes.h"
#include "framework/error.h"
#include "framework/string.h"

class Inf;
class RegistryKey;
class WindowsRegistry;

// What the root HKR stands for: `kind` selects the parent key of the current control set, `name`
// the key below it (a key name or a '\'-separated relative path, NUL-terminated UTF-16, not
// copied).
struct AddRegContext {
  int32_t kind;
  const char16_t* name;
};

// The kinds of AddRegContext. Any other kind is Control\Class\<the INF's class GUID>\name.
constexpr int32_t kAddRegContextClass = 0;     // Control\Class\name, created
constexpr int32_t kAddRegContextService = 1;   // Services\name, created
constexpr int32_t kAddRegContextEventLog = 2;  // Services\name, created
constexpr int32_t kAddRegContextEnum = 3;      // Enum\name, opened only

// Applies the section `section_name` of `inf` to `registry`. `context` may be null; HKR lines then
// fail with 0x1d0002. Returns the empty error when every line was applied, else the error of the
// first failing line (module 29, with its text and no cause): 0x1d032c for a missing section,
// 0x1d032d for an unsupported root or HKLM subkey, 0x1d0002 for HKR without a context, 0x1d019a for
// a malformed line, 0x1d0004 for a key or value that cannot be had or written. Throws nothing of
// its own; what the registry view throws passes through.
[[nodiscard]] Common::Error AddReg(Inf& inf, const char16_t* section_name,
                                   const AddRegContext* context, WindowsRegistry& registry);

// Whether `key` holds the value `name` (a null name is the default value), whatever its size.
bool ValueExists(const char16_t* name, RegistryKey& key);

// Appends to `list` every string of the NUL-separated block of `units` units, from the start up to
// the first empty string. A block that has no empty string ends at its last unit: its last string
// is taken without a NUL of its own. A null block adds nothing.
void ParseMultiSz(std::vector<WString>& list, const char16_t* block, size_t units);

// A block holding every non-empty string of `list`, each followed by one NUL, then one more NUL
// (one NUL alone for a list without non-empty strings).
std::unique_ptr<char16_t[]> BuildMultiSz(const std::vector<WString>& list);
