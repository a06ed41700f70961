#pragma once
// Texts read out of offline hive values. A hive is outside input: a value's text is bounded by the
// value's stored length, so a string without its terminating NUL is read only up to that length,
// and nothing is sized by more than the length the hive reports.
#include <string>
#include <vector>

#include "registry/registry_key.h"

// Reads the value `name` of `key` as UTF-16 text, up to its first NUL or the end of its data
// (an odd last byte is dropped). `type` receives the value's type. False when the value is missing
// or cannot be read; the text is then empty.
bool ReadRegistryText(RegistryKey& key, const char16_t* name, RegistryValueType* type,
                      std::u16string& text);

// Reads the value `name` as a list of NUL-separated strings, from the start up to the first empty
// string or the end of the data, whatever the value's type. False, with the list empty, when the
// value is missing or cannot be read.
bool ReadRegistryList(RegistryKey& key, const char16_t* name, RegistryValueType* type,
                      std::vector<std::u16string>& list);

// Appends the NUL-separated strings of the first `units` units of `block` to `list`, up to the
// first empty string or the end of the units; a block without its final NULs ends at `units`.
void SplitRegistryList(const char16_t* block, size_t units, std::vector<std::u16string>& list);

// The REG_MULTI_SZ block of `list`: each non-empty string followed by a NUL, then one more NUL.
std::u16string BuildRegistryList(const std::vector<std::u16string>& list);
