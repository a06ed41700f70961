#pragma once
// Virtual-table slots of host-visible operations, for tests that pin an interface's binary layout.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvane_test {

// The slot index of the virtual member function `member`. Under the Itanium C++ ABI (x86 and
// x86-64) a pointer to a virtual member function holds 1 + the slot's byte offset in the virtual
// table; SIZE_MAX when `member` is not virtual.
template <typename MemberFunction>
size_t VirtualSlot(MemberFunction member) {
  static_assert(sizeof(member) == 2 * sizeof(uintptr_t), "Itanium member function pointer");
  uintptr_t words[2];
  std::memcpy(words, &member, sizeof(words));
  if ((words[0] & 1) == 0) return SIZE_MAX;
  return (words[0] - 1) / sizeof(void*);
}

// The entry `slot` of the virtual table of `object` (whose first word is its table pointer).
inline void* VirtualTableEntry(const void* object, size_t slot) {
  void* const* table;
  std::memcpy(&table, object, sizeof(table));
  return table[slot];
}

}  // namespace halvane_test
