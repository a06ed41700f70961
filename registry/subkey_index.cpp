#include "registry/subkey_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>

#include "framework/error.h"
#include "framework/message_catalog.h"
#include "registry/cell_name.h"
#include "registry/hive.h"
#include "registry/hive_format.h"
#include "registry/key_cell.h"

namespace registry {

using namespace registry_format;

namespace {

// The 16-bit entry count of an index cell.
constexpr uint32_t kMaxIndexEntries = 0xFFFF;
// A hive of at most 2 GB holds no more key nodes than this (a key node cell takes at least 80
// bytes), so no listing of a sound hive is longer.
constexpr uint32_t kMaxListedSubkeys = 0x80000000u / 80;

constexpr uint64_t kTagLastEntryUnreadable = 0x093053e9111a774fULL;
constexpr uint64_t kTagSearchEntryUnreadable = 0x093053e9111a775cULL;

[[noreturn]] void ThrowKeyNodeNotFound(uint64_t tag) {
  throw Common::Error(tag, ErrorHiveKeyNodeNotFound, CatalogText(kMessageKeyNodeNotFound));
}

// Upper-cased names of key nodes, read once per operation.
class UpperNames {
 public:
  explicit UpperNames(const Hive& hive) : hive_(hive) {}
  // False when the key node cannot be read.
  bool Get(uint32_t offset, const WString*& name) {
    auto it = cache_.find(offset);
    if (it == cache_.end()) {
      KeyNode node;
      if (!ReadKeyNode(hive_, offset, node)) return false;
      it = cache_.emplace(offset, UpperCaseName(KeyNodeName(node))).first;
    }
    name = &it->second;
    return true;
  }
  void Put(uint32_t offset, const WString& upper) { cache_[offset] = upper; }

 private:
  const Hive& hive_;
  std::unordered_map<uint32_t, WString> cache_;
};

// The first entry of `list` (li, lf or lh) whose upper-cased name is not less than `upper`, or -1
// when `upper` sorts after the last entry (or the list is empty).
int64_t FindInsertPos(const IndexCell& list, const WString& upper, UpperNames& names) {
  const uint32_t count = list.count();
  if (count == 0) return -1;
  const WString* name = nullptr;
  if (!names.Get(IndexEntryOffset(list, count - 1), name)) {
    ThrowKeyNodeNotFound(kTagLastEntryUnreadable);
  }
  if (CompareUpperNames(upper, *name) > 0) return -1;
  uint32_t lo = 0;
  uint32_t left = count - 1;
  while (left > 0) {
    const uint32_t half = left / 2;
    if (!names.Get(IndexEntryOffset(list, lo + half), name)) {
      ThrowKeyNodeNotFound(kTagSearchEntryUnreadable);
    }
    if (CompareUpperNames(*name, upper) < 0) {
      lo += half + 1;
      left -= half + 1;
    } else {
      left = half;
    }
  }
  return lo;
}

uint8_t* NewIndexCell(Hive& hive, const char* signature, uint32_t count, uint32_t entry_size,
                      uint64_t& offset) {
  offset = 0;
  if (count > kMaxIndexEntries) return nullptr;
  uint8_t* cell = hive.AllocateCell(4 + entry_size * count, offset);
  if (cell == nullptr) return nullptr;
  std::memcpy(cell, signature, 2);
  PutLe16(cell + 2, static_cast<uint16_t>(count));
  return cell;
}

// A new li with the key at `position` (-1: last). The old list's cell is freed once the new one
// exists, so a failed allocation leaves the parent's index as it was.
uint64_t InsertIntoLi(Hive& hive, uint64_t key, const IndexCell& old, int64_t position) {
  const uint32_t count = old.count();
  const uint32_t at = position < 0 || position > count ? count : static_cast<uint32_t>(position);
  uint64_t offset = 0;
  uint8_t* cell = NewIndexCell(hive, "li", count + 1, 4, offset);
  if (cell == nullptr) return 0;
  uint32_t out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i == at) PutLe32(cell + 4 + 4 * out++, static_cast<uint32_t>(key));
    PutLe32(cell + 4 + 4 * out++, IndexEntryOffset(old, i));
  }
  if (at == count) PutLe32(cell + 4 + 4 * out, static_cast<uint32_t>(key));
  (void)hive.FreeCell(old.offset());
  return offset;
}

struct HashEntry {
  uint32_t key;
  uint32_t word;  // the hint of an lf entry, the hash of an lh entry
};

int HintLength(uint32_t hint) {
  int length = 0;
  while (length < 4 && ((hint >> (8 * length)) & 0xFF) != 0) ++length;
  return length;
}

// Compares two lf hints over the shorter one's leading non-zero bytes. The bytes are the names'
// first units (all at most 0xFF), compared upper-cased so that the hints order names as their full
// upper-cased forms do.
int CompareHints(uint32_t a, uint32_t b) {
  const int length = std::min(HintLength(a), HintLength(b));
  for (int i = 0; i < length; ++i) {
    const int diff = u_toupper((a >> (8 * i)) & 0xFF) - u_toupper((b >> (8 * i)) & 0xFF);
    if (diff != 0) return diff;
  }
  return 0;
}

// 1 when the entry at `first` must move after the one at `second`.
int CompareHashEntries(const HashEntry& first, const HashEntry& second, bool fast,
                       UpperNames& names) {
  if (fast) {
    const int hints = CompareHints(first.word, second.word);
    if (hints != 0) return hints > 0 ? 1 : 0;
  }
  const WString* a = nullptr;
  const WString* b = nullptr;
  if (!names.Get(first.key, a) || !names.Get(second.key, b)) return 0;
  return CompareUpperNames(*a, *b) > 0 ? 1 : 0;
}

// The word an entry of a list of the given kind carries for a key.
bool EntryWord(const Hive& hive, uint32_t key, bool fast, uint32_t& word) {
  KeyNode node;
  if (!ReadKeyNode(hive, key, node)) return false;
  const WString name = KeyNodeName(node);
  word = fast ? FastIndexHint(name) : HashName(name);
  return true;
}

// A new lf or lh list (the kind follows the hive's minor version) of the old entries and the new
// key, each old entry moved past the new key while they compare out of order. The old list, when
// there is one, is freed once the new one exists. Entries taken from a list of the other kind get
// the word of the new kind.
uint64_t InsertIntoHashList(Hive& hive, const IndexCell* old, uint64_t key, const WString& name,
                            UpperNames& names) {
  const bool fast = hive.GetMinor() <= 3;
  const uint32_t count = old == nullptr ? 0 : old->count();
  if (count + 1 > kMaxIndexEntries) return 0;
  std::vector<HashEntry> entries(count + 1);
  entries[0] = {static_cast<uint32_t>(key), fast ? FastIndexHint(name) : HashName(name)};
  names.Put(static_cast<uint32_t>(key), UpperCaseName(name));
  for (uint32_t i = 0; i < count; ++i) {
    HashEntry entry{old->Get32(4 + 8 * i), old->Get32(8 + 8 * i)};
    const bool same_kind = (old->kind() == IndexKind::kLf) == fast;
    if (!same_kind && !EntryWord(hive, entry.key, fast, entry.word)) return 0;
    entries[i + 1] = entries[i];
    entries[i] = entry;
    if (CompareHashEntries(entries[i], entries[i + 1], fast, names) > 0) {
      std::swap(entries[i], entries[i + 1]);
    }
  }
  uint64_t offset = 0;
  uint8_t* cell = NewIndexCell(hive, fast ? "lf" : "lh", count + 1, 8, offset);
  if (cell == nullptr) return 0;
  for (uint32_t i = 0; i <= count; ++i) {
    PutLe32(cell + 4 + 8 * i, entries[i].key);
    PutLe32(cell + 8 + 8 * i, entries[i].word);
  }
  if (old != nullptr) (void)hive.FreeCell(old->offset());
  return offset;
}

// A replacement for one list (li, lf or lh) with the new key added; 0 on failure.
uint64_t InsertIntoList(Hive& hive, const IndexCell& list, uint64_t key, const WString& name,
                        int64_t position, UpperNames& names) {
  if (list.kind() == IndexKind::kLi) return InsertIntoLi(hive, key, list, position);
  return InsertIntoHashList(hive, &list, key, name, names);
}

bool FinishAdd(Hive& hive, KeyNode& parent, const WString& name) {
  parent.Set32(nk::kSubkeyCount, parent.subkey_count() + 1);
  // Newer writers keep flags in the upper half of the longest-name word; only the low half is a
  // length (names are at most 255 units, so a length never reaches the upper half).
  const uint32_t name_size = static_cast<uint32_t>(std::min<size_t>(name.size() * 2, 0xFFFF));
  const uint32_t word = parent.Get32(nk::kMaxSubkeyName);
  if ((word & 0xFFFF) < name_size) parent.Set32(nk::kMaxSubkeyName, (word & 0xFFFF0000u) | name_size);
  return WriteKeyNode(hive, parent);
}

// New keys go into the ri's existing sub-lists: the first whose entries do not all sort before the
// new name, or the last one. An ri never gains sub-lists.
bool AddSubkeyToRi(Hive& hive, KeyNode& parent, IndexCell& ri, const WString& name, uint64_t key,
                   UpperNames& names) {
  const WString upper = UpperCaseName(name);
  IndexCell sub;
  int64_t position = -1;
  uint32_t chosen = 0;
  for (uint32_t j = 0; j < ri.count(); ++j) {
    // A sub-list that cannot be read leaves no place that keeps the order; nothing is inserted.
    if (ri.Entry(j) > kMaxCellOffset || !ReadIndexCell(hive, ri.Entry(j), sub) ||
        sub.kind() == IndexKind::kRi) {
      return false;
    }
    position = FindInsertPos(sub, upper, names);
    chosen = j;
    if (position != -1) break;
  }
  if (ri.count() == 0) return false;
  if (position == -1) position = sub.count();
  const uint64_t replacement = InsertIntoList(hive, sub, key, name, position, names);
  if (replacement == 0) return false;
  ri.Set32(4 + 4 * chosen, static_cast<uint32_t>(replacement));
  if (!WriteCell(hive, ri, 4 + 4 * ri.count())) return false;
  return FinishAdd(hive, parent, name);
}

// Removes entry `index` from a list copy and writes the shorter list back into its cell.
bool RemoveEntry(Hive& hive, IndexCell& list, uint32_t index) {
  const uint32_t size = list.entry_size();
  const uint32_t count = list.count();
  std::memmove(list.data() + 4 + index * size, list.data() + 4 + (index + 1) * size,
               (count - index - 1) * size);
  list.Set16(2, static_cast<uint16_t>(count - 1));
  return WriteCell(hive, list, 4 + size * (count - 1));
}

enum class Found { kNo, kYes, kRefused };

// Looks for the named key among the entries of one li, lf or lh list. A key node that cannot be
// read, or a match that still has subkeys, refuses the deletion.
Found FindLeafToDelete(const Hive& hive, const IndexCell& list, const NameForMatch& wanted,
                       uint32_t& index, KeyNode& key) {
  for (uint32_t i = 0; i < list.count(); ++i) {
    if (!ReadKeyNode(hive, IndexEntryOffset(list, i), key)) return Found::kRefused;
    if (!MatchKeyName(wanted, key)) continue;
    if (key.subkey_count() != 0) return Found::kRefused;
    index = i;
    return Found::kYes;
  }
  return Found::kNo;
}

// Takes a list out of its parent's place: the parent's own list offset, or an ri entry.
bool DropEmptyList(Hive& hive, KeyNode& parent, IndexCell* ri, uint32_t ri_index,
                   const IndexCell& list) {
  if (ri != nullptr && ri->count() > 1) {
    if (!RemoveEntry(hive, *ri, ri_index)) return false;
  } else {
    if (ri != nullptr) (void)hive.FreeCell(ri->offset());
    parent.Set32(nk::kSubkeyList, kNoCell);
  }
  (void)hive.FreeCell(list.offset());
  return true;
}

// The deleted key's node is freed and its security cell loses the reference the key held. Its
// other cells (values, data, class) stay allocated; they are unreachable and never reused.
void ReleaseDeletedKey(Hive& hive, const KeyNode& key) {
  SecurityCell security;
  if (ReadSecurityCell(hive, key.security(), security) && security.reference_count() > 0) {
    security.set_reference_count(security.reference_count() - 1);
    (void)WriteSecurityCell(hive, security);
  }
  (void)hive.FreeCell(key.offset());
}

}  // namespace

bool ReadIndexCell(const Hive& hive, uint64_t offset, IndexCell& out) {
  if (!ReadCell(hive, offset, 4, out)) return false;
  const uint8_t* d = out.data();
  if (HasSignature(d, "li")) {
    out.kind_ = IndexKind::kLi;
  } else if (HasSignature(d, "lf")) {
    out.kind_ = IndexKind::kLf;
  } else if (HasSignature(d, "lh")) {
    out.kind_ = IndexKind::kLh;
  } else if (HasSignature(d, "ri")) {
    out.kind_ = IndexKind::kRi;
  } else {
    return false;
  }
  out.entry_size_ = out.kind_ == IndexKind::kLf || out.kind_ == IndexKind::kLh ? 8 : 4;
  return out.Holds(4, uint64_t{out.count()} * out.entry_size_);
}

uint32_t IndexEntryOffset(const IndexCell& list, uint32_t index) { return list.Entry(index); }

uint32_t FastIndexHint(const WString& name) {
  const size_t n = std::min<size_t>(4, name.size());
  uint32_t hint = 0;
  for (size_t i = n; i-- > 0;) {
    if (name[i] > 0xFF) break;
    hint |= static_cast<uint32_t>(name[i]) << (8 * i);
  }
  return hint;
}

uint32_t HashName(const WString& name) {
  uint32_t hash = 0;
  for (char16_t unit : UpperCaseName(name)) hash = hash * 37 + unit;
  return hash;
}

uint64_t GetSubkeyOffset(const Hive& hive, uint64_t list_offset, uint32_t index) {
  IndexCell list;
  if (!ReadIndexCell(hive, list_offset, list)) return 0;
  if (list.kind() != IndexKind::kRi) return index < list.count() ? IndexEntryOffset(list, index) : 0;
  for (uint32_t j = 0; j < list.count(); ++j) {
    if (list.Entry(j) > kMaxCellOffset) return 0;
    IndexCell sub;
    if (!ReadIndexCell(hive, list.Entry(j), sub) || sub.kind() == IndexKind::kRi) return 0;
    if (index < sub.count()) return IndexEntryOffset(sub, index);
    index -= sub.count();
  }
  return 0;
}

namespace {

uint64_t FindInList(const Hive& hive, const IndexCell& list, const NameForMatch& wanted) {
  for (uint32_t i = 0; i < list.count(); ++i) {
    KeyNode node;
    if (!ReadKeyNode(hive, IndexEntryOffset(list, i), node)) continue;
    if (MatchKeyName(wanted, node)) return node.offset();
  }
  return 0;
}

}  // namespace

uint64_t FindSubkey(const Hive& hive, uint64_t list_offset, const WString& name) {
  IndexCell list;
  if (!ReadIndexCell(hive, list_offset, list)) return 0;
  const NameForMatch wanted(name);
  if (list.kind() != IndexKind::kRi) return FindInList(hive, list, wanted);
  // A damaged ri may name one large sub-list in all of its entries; searching each sub-list once
  // bounds the work by the hive's size (otherwise up to 65535 x 65535 key reads).
  std::unordered_set<uint32_t> searched;
  for (uint32_t j = 0; j < list.count(); ++j) {
    if (list.Entry(j) > kMaxCellOffset || !searched.insert(list.Entry(j)).second) continue;
    IndexCell sub;
    if (!ReadIndexCell(hive, list.Entry(j), sub) || sub.kind() == IndexKind::kRi) continue;
    if (const uint64_t found = FindInList(hive, sub, wanted)) return found;
  }
  return 0;
}

bool ListSubkeys(const Hive& hive, uint64_t list_offset, uint32_t limit,
                 std::vector<uint32_t>& offsets) {
  offsets.clear();
  limit = std::min(limit, kMaxListedSubkeys);
  IndexCell list;
  if (!ReadIndexCell(hive, list_offset, list)) return false;
  auto take = [&](const IndexCell& leaf) {
    for (uint32_t i = 0; i < leaf.count(); ++i) {
      if (offsets.size() >= limit) return false;
      offsets.push_back(IndexEntryOffset(leaf, i));
    }
    return true;
  };
  if (list.kind() != IndexKind::kRi) return take(list);
  for (uint32_t j = 0; j < list.count(); ++j) {
    IndexCell sub;
    if (list.Entry(j) > kMaxCellOffset || !ReadIndexCell(hive, list.Entry(j), sub) ||
        sub.kind() == IndexKind::kRi || !take(sub)) {
      return false;
    }
  }
  return true;
}

bool AddSubkey(Hive& hive, uint64_t parent, const WString& name, uint64_t key) {
  KeyNode node;
  if (!ReadKeyNode(hive, parent, node)) return false;
  UpperNames names(hive);
  IndexCell list;
  const uint32_t list_offset = node.subkey_list();
  const bool has_list = ReadIndexCell(hive, list_offset, list);
  // A key that names a list or counts subkeys but whose list cannot be read would lose them all to
  // a new one-entry list.
  if (!has_list && ((list_offset != kNoCell && list_offset != 0) || node.subkey_count() != 0)) {
    return false;
  }
  uint64_t replacement = 0;
  if (!has_list) {
    replacement = InsertIntoHashList(hive, nullptr, key, name, names);
  } else if (list.kind() == IndexKind::kRi) {
    return AddSubkeyToRi(hive, node, list, name, key, names);
  } else if (list.kind() == IndexKind::kLi) {
    const int64_t position = FindInsertPos(list, UpperCaseName(name), names);
    replacement = InsertIntoLi(hive, key, list, position);
  } else {
    if (list.kind() == IndexKind::kLf && list.count() + 1 > kMaxFastIndexEntries) return false;
    replacement = InsertIntoHashList(hive, &list, key, name, names);
  }
  if (replacement == 0) return false;
  node.Set32(nk::kSubkeyList, static_cast<uint32_t>(replacement));
  return FinishAdd(hive, node, name);
}

bool DeleteSubkey(Hive& hive, uint64_t parent, const WString& name) {
  KeyNode node;
  IndexCell list;
  if (!ReadKeyNode(hive, parent, node) || !ReadIndexCell(hive, node.subkey_list(), list)) {
    return false;
  }
  const NameForMatch wanted(name);
  KeyNode key;
  uint32_t index = 0;
  IndexCell* ri = nullptr;
  uint32_t ri_index = 0;
  IndexCell leaf;
  if (list.kind() != IndexKind::kRi) {
    if (FindLeafToDelete(hive, list, wanted, index, key) != Found::kYes) return false;
    leaf = list;
  } else {
    ri = &list;
    Found found = Found::kNo;
    for (ri_index = 0; ri_index < list.count() && found == Found::kNo; ++ri_index) {
      if (list.Entry(ri_index) > kMaxCellOffset ||
          !ReadIndexCell(hive, list.Entry(ri_index), leaf) || leaf.kind() == IndexKind::kRi) {
        return false;
      }
      found = FindLeafToDelete(hive, leaf, wanted, index, key);
    }
    if (found != Found::kYes) return false;
    --ri_index;
  }
  const bool written = leaf.count() > 1 ? RemoveEntry(hive, leaf, index)
                                        : DropEmptyList(hive, node, ri, ri_index, leaf);
  if (!written) return false;
  ReleaseDeletedKey(hive, key);
  if (node.subkey_count() > 0) node.Set32(nk::kSubkeyCount, node.subkey_count() - 1);
  return WriteKeyNode(hive, node);
}

}  // namespace registry
