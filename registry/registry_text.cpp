/*
 * Turns registry value data into UTF-16 strings or string lists and builds list blocks: both
 * readers fetch raw units through ReadUnits, then cut them at the first NUL or split them at NULs.
 */
#include "registry/registry_text.h"

#include <cstdint>

namespace {

// The value's data as UTF-16 units, exactly as many as its stored length holds.
bool ReadUnits(RegistryKey& key, const char16_t* name, RegistryValueType* type,
               std::u16string& units) {
  units.clear();
  RegistryValueType kind = RegistryValueBinary;
  uint32_t size = 0;
  if (!key.QueryValue(name, &kind, nullptr, &size)) return false;
  if (type != nullptr) *type = kind;
  if (size == 0) return true;
  // The extra unit covers an odd length: 5 bytes give 3 units, 6 bytes of room.
  std::vector<char16_t> buffer(size / 2 + 1, 0);
  const uint32_t room = static_cast<uint32_t>(buffer.size() * sizeof(char16_t));
  uint32_t capacity = room;
  if (!key.QueryValue(name, &kind, buffer.data(), &capacity)) return false;
  // Data longer than the buffer was not copied.
  if (capacity > room) return false;
  if (type != nullptr) *type = kind;
  units.assign(buffer.data(), capacity / 2);
  return true;
}

}  // namespace

bool ReadRegistryText(RegistryKey& key, const char16_t* name, RegistryValueType* type,
                      std::u16string& text) {
  if (!ReadUnits(key, name, type, text)) return false;
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return true;
}

bool ReadRegistryList(RegistryKey& key, const char16_t* name, RegistryValueType* type,
                      std::vector<std::u16string>& list) {
  // SplitRegistryList only appends, so old entries must go first.
  list.clear();
  std::u16string units;
  if (!ReadUnits(key, name, type, units)) return false;
  SplitRegistryList(units.data(), units.size(), list);
  return true;
}

void SplitRegistryList(const char16_t* block, size_t units, std::vector<std::u16string>& list) {
  if (block == nullptr) return;
  size_t start = 0;
  while (start < units && block[start] != 0) {
    size_t end = start;
    while (end < units && block[end] != 0) ++end;
    list.emplace_back(block + start, end - start);
    // Without a final NUL this is units + 1, so the loop tests start before reading block[start].
    start = end + 1;
  }
}

std::u16string BuildRegistryList(const std::vector<std::u16string>& list) {
  std::u16string block;
  for (const std::u16string& item : list) {
    // An empty item would read back as the list's end and hide the items after it.
    if (item.empty()) continue;
    block += item;
    block += u'\0';
  }
  // An empty list becomes this single NUL; {a, b} becomes a NUL b NUL NUL.
  block += u'\0';
  return block;
}
