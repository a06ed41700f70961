#pragma once
// Private to the hive layer (registry/hive/): the subkey index of a key. A key node names one index
// cell: an "li" (key node offsets), "lf" (offsets with a 4-byte name hint), "lh" (offsets with a
// name hash), or an "ri" whose entries name such lists. Lookup and enumeration walk the entries in
// order; insertion keeps the order of upper-cased names; deletion removes a key that has no
// subkeys.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "framework/string.h"
#include "registry/hive/cell.h"
#include "registry/hive/hive_types.h"

namespace registry {

class Hive;

// An lf list in a hive that still writes lf lists takes no more entries than this.
constexpr uint32_t kMaxFastIndexEntries = 505;

enum class IndexKind { kLi, kLf, kLh, kRi };

// A copy of an index cell, checked to hold `count()` entries.
class IndexCell : public CellCopy {
 public:
  IndexKind kind() const { return kind_; }
  uint32_t count() const { return Get16(2); }
  // 4 bytes for li and ri, 8 for lf and lh.
  uint32_t entry_size() const { return entry_size_; }
  uint32_t Entry(uint32_t index) const { return Get32(4 + index * entry_size_); }

 private:
  friend bool ReadIndexCell(const Hive& hive, uint64_t offset, IndexCell& out);
  IndexKind kind_ = IndexKind::kLi;
  uint32_t entry_size_ = 4;
};

bool ReadIndexCell(const Hive& hive, uint64_t offset, IndexCell& out);

// Lookup indexes of large li, lf and lh lists by the names' match keys (NameMatchKey), so that the
// lookups in such a list, and every key creation starts with one, read its key nodes once. An index
// is made by the first lookup that the stored hashes do not answer, holds while the list's entries
// are the ones it was made from, and follows a list that a new key joined; any other change of the
// list drops it at its next use. Key names never change in place, and freed cells are never reused.
class SubkeyLookupCache {
 public:
  struct ListIndex {
    std::vector<uint32_t> keys;                     // the list's entries, in order
    std::unordered_map<WString, uint32_t> by_name;  // match key -> first such key node
  };
  // Indexes by list cell offset, and the number of entries they hold together.
  std::unordered_map<uint32_t, ListIndex> lists;
  size_t entries = 0;
};

// The key node offset of an entry of an li, lf or lh list.
uint32_t IndexEntryOffset(const IndexCell& list, uint32_t index);

// The name hint of an lf entry and the name hash of an lh entry.
uint32_t FastIndexHint(const WString& name);
uint32_t HashName(const WString& name);

// The key node offset of the subkey at `index` of the list, or 0.
uint64_t GetSubkeyOffset(const Hive& hive, uint64_t list_offset, uint32_t index);
// The key node offset of the subkey of that name, or 0.
uint64_t FindSubkey(const Hive& hive, uint64_t list_offset, const WString& name);
// Every subkey's key node offset in list order, at most `limit` of them; false when the list or a
// sub-list of an ri cannot be read.
bool ListSubkeys(const Hive& hive, uint64_t list_offset, uint32_t limit,
                 std::vector<uint32_t>& offsets);

// Inserts the existing key node `key` named `name` into the index of `parent` and updates the
// parent's count and longest-name field. A list whose cell has room takes the entry in place;
// otherwise the list moves to a new cell with room for more.
AddStatus AddSubkey(Hive& hive, uint64_t parent, const WString& name, uint64_t key);
// Deletes the subkey of that name, which must have no subkeys of its own; false, with nothing
// changed, when there is no such subkey or it has subkeys.
bool DeleteSubkey(Hive& hive, uint64_t parent, const WString& name);

}  // namespace registry
