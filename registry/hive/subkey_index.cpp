#include "registry/hive/subkey_index.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "framework/endian.h"
#include "registry/hive/cell_name.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_format.h"
#include "registry/hive/key_cell.h"

namespace registry {

using namespace registry_format;

namespace {

// The 16-bit entry count of an index cell.
constexpr uint32_t kMaxIndexEntries = 0xFFFF;
// A hive of at most 2 GB holds no more key nodes than this (a key node cell takes at least 80
// bytes), so no listing of a sound hive is longer.
constexpr uint32_t kMaxListedSubkeys = 0x80000000u / 80;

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

 private:
  const Hive& hive_;
  std::unordered_map<uint32_t, WString> cache_;
};

// Lists shorter than this are searched entry by entry.
constexpr uint32_t kIndexedListMin = 8;
// The indexes of one hive hold no more entries than this together (some tens of MB); one more
// list then starts them afresh.
constexpr size_t kMaxIndexedEntries = size_t{1} << 18;

using ListIndex = SubkeyLookupCache::ListIndex;

bool HoldsKeys(const IndexCell& list, const std::vector<uint32_t>& keys) {
  if (keys.size() != list.count()) return false;
  for (uint32_t i = 0; i < list.count(); ++i) {
    if (IndexEntryOffset(list, i) != keys[i]) return false;
  }
  return true;
}

// The index of an li, lf or lh list, made when there is none or the list has changed; null when a
// name cannot be folded. Key nodes that cannot be read are left out, as a search passes them over.
const ListIndex* IndexOf(const Hive& hive, const IndexCell& list) {
  std::unique_ptr<SubkeyLookupCache>& cache = hive.subkey_lookup_cache();
  if (cache == nullptr) cache.reset(new SubkeyLookupCache());
  const uint32_t offset = static_cast<uint32_t>(list.offset());
  auto it = cache->lists.find(offset);
  if (it != cache->lists.end()) {
    if (HoldsKeys(list, it->second.keys)) return &it->second;
    cache->entries -= it->second.keys.size();
    cache->lists.erase(it);
  }
  ListIndex index;
  index.keys.reserve(list.count());
  index.by_name.reserve(list.count());
  WString key;
  for (uint32_t i = 0; i < list.count(); ++i) {
    const uint32_t entry = IndexEntryOffset(list, i);
    index.keys.push_back(entry);
    KeyNode node;
    if (!ReadKeyNode(hive, entry, node)) continue;
    if (!NameMatchKey(KeyNodeName(node), key)) return nullptr;
    index.by_name.emplace(key, entry);
  }
  if (cache->entries + list.count() > kMaxIndexedEntries) {
    cache->lists.clear();
    cache->entries = 0;
  }
  cache->entries += list.count();
  return &cache->lists.emplace(offset, std::move(index)).first->second;
}

// After a new key joined the list at `old_offset`, now at `new_offset`: its index, when it had one
// that held the old entries, moves to the new list and takes the new name.
void FollowAddedKey(const Hive& hive, uint64_t old_offset, uint64_t new_offset, const WString& name,
                    uint64_t key) {
  SubkeyLookupCache* const cache = hive.subkey_lookup_cache().get();
  if (cache == nullptr) return;
  auto it = cache->lists.find(static_cast<uint32_t>(old_offset));
  if (it == cache->lists.end()) return;
  ListIndex index = std::move(it->second);
  cache->entries -= index.keys.size();
  cache->lists.erase(it);
  IndexCell list;
  WString match;
  if (!ReadIndexCell(hive, new_offset, list) || list.kind() == IndexKind::kRi ||
      list.count() != index.keys.size() + 1 || !NameMatchKey(name, match)) {
    return;
  }
  // The new entries must be the old ones with the key inserted once.
  std::vector<uint32_t> keys;
  keys.reserve(list.count());
  bool inserted = false;
  size_t old = 0;
  for (uint32_t i = 0; i < list.count(); ++i) {
    const uint32_t entry = IndexEntryOffset(list, i);
    if (!inserted && entry == key) {
      inserted = true;
    } else if (old >= index.keys.size() || index.keys[old++] != entry) {
      return;
    }
    keys.push_back(entry);
  }
  // A name the index already holds would make two keys of one name; the index is not kept then.
  if (!inserted || !index.by_name.emplace(match, static_cast<uint32_t>(key)).second) return;
  index.keys = std::move(keys);
  cache->entries += index.keys.size();
  cache->lists.emplace(static_cast<uint32_t>(new_offset), std::move(index));
}

// Where a new key goes in one li, lf or lh list, found by binary search over the entries' names, so
// that an insert reads the names of a few siblings only.
struct Place {
  AddStatus status = AddStatus::kAdded;
  uint32_t position = 0;
};

// An li keeps the order of upper-cased names: the new key goes before the first entry whose name is
// not less than its own; `after_last` is set when the name sorts after the last entry (or the
// list is empty), and the position is then the list's end.
Place FindLiPlace(const IndexCell& list, const WString& upper, UpperNames& names,
                  bool& after_last) {
  Place place;
  after_last = true;
  const uint32_t count = list.count();
  place.position = count;
  if (count == 0) return place;
  const WString* name = nullptr;
  if (!names.Get(IndexEntryOffset(list, count - 1), name)) {
    place.status = AddStatus::kLastEntryUnreadable;
    return place;
  }
  if (CompareUpperNames(upper, *name) > 0) return place;
  after_last = false;
  uint32_t lo = 0;
  uint32_t left = count - 1;
  while (left > 0) {
    const uint32_t half = left / 2;
    if (!names.Get(IndexEntryOffset(list, lo + half), name)) {
      place.status = AddStatus::kSearchEntryUnreadable;
      return place;
    }
    if (CompareUpperNames(*name, upper) < 0) {
      lo += half + 1;
      left -= half + 1;
    } else {
      left = half;
    }
  }
  place.position = lo;
  return place;
}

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

struct HashEntry {
  uint32_t key;
  uint32_t word;  // the hint of an lf entry, the hash of an lh entry
};

// Whether `entry` sorts after the new key: by the hints first in an lf list, then by the
// upper-cased names. An entry whose name cannot be read is not moved past.
bool SortsAfter(const HashEntry& entry, const HashEntry& added, const WString& added_upper,
                bool fast, UpperNames& names) {
  if (fast) {
    const int hints = CompareHints(entry.word, added.word);
    if (hints != 0) return hints > 0;
  }
  const WString* name = nullptr;
  if (!names.Get(entry.key, name)) return false;
  return CompareUpperNames(*name, added_upper) > 0;
}

// The new key goes before the first entry that sorts after it.
uint32_t FindHashPlace(const std::vector<HashEntry>& entries, const HashEntry& added,
                       const WString& added_upper, bool fast, UpperNames& names) {
  uint32_t lo = 0;
  uint32_t left = static_cast<uint32_t>(entries.size());
  while (left > 0) {
    const uint32_t half = left / 2;
    if (!SortsAfter(entries[lo + half], added, added_upper, fast, names)) {
      lo += half + 1;
      left -= half + 1;
    } else {
      left = half;
    }
  }
  return lo;
}

// The word an entry of a list of the given kind carries for a key.
bool EntryWord(const Hive& hive, uint32_t key, bool fast, uint32_t& word) {
  KeyNode node;
  if (!ReadKeyNode(hive, key, node)) return false;
  const WString name = KeyNodeName(node);
  word = fast ? FastIndexHint(name) : HashName(name);
  return true;
}

// Writes `entries` (words of `entry_size` bytes each: key offsets, or offset and word pairs) into
// the list: in its own cell when it has room, otherwise into a new cell with room to spare whose
// offset `replacement` receives (the old one is freed then). False when no cell can be had.
bool StoreList(Hive& hive, const IndexCell* old, const char* signature, uint32_t entry_size,
               const std::vector<uint32_t>& words, uint32_t most, uint64_t& replacement) {
  const uint32_t count = static_cast<uint32_t>(words.size() * 4 / entry_size);
  if (count > kMaxIndexEntries) return false;
  const uint32_t bytes = 4 + count * entry_size;
  if (old != nullptr && old->size() >= bytes && std::memcmp(old->data(), signature, 2) == 0) {
    IndexCell cell(*old);
    uint8_t* d = cell.mutable_data();
    endian::Write16le(d + 2, static_cast<uint16_t>(count));
    for (size_t i = 0; i < words.size(); ++i) endian::Write32le(d + 4 + 4 * i, words[i]);
    replacement = old->offset();
    return WriteCell(hive, cell, bytes);
  }
  const uint32_t capacity = GrownListCapacity(count, std::max(most, count));
  uint64_t offset = 0;
  uint8_t* cell = hive.AllocateCell(4 + capacity * entry_size, offset);
  if (cell == nullptr) return false;
  std::memcpy(cell, signature, 2);
  endian::Write16le(cell + 2, static_cast<uint16_t>(count));
  for (size_t i = 0; i < words.size(); ++i) endian::Write32le(cell + 4 + 4 * i, words[i]);
  if (old != nullptr) (void)hive.FreeCell(old->offset());
  replacement = offset;
  return true;
}

// The li with the key at `position`.
bool InsertIntoLi(Hive& hive, uint64_t key, const IndexCell& old, uint32_t position,
                  uint64_t& replacement) {
  std::vector<uint32_t> words;
  words.reserve(old.count() + 1);
  for (uint32_t i = 0; i < old.count(); ++i) words.push_back(IndexEntryOffset(old, i));
  words.insert(words.begin() + std::min(position, old.count()), static_cast<uint32_t>(key));
  return StoreList(hive, &old, "li", 4, words, kMaxIndexEntries, replacement);
}

// The lf or lh list (the kind follows the hive's minor version) of the old entries and the new key
// in its place. Entries taken from a list of the other kind get the word of the new kind.
AddStatus InsertIntoHashList(Hive& hive, const IndexCell* old, uint64_t key, const WString& name,
                             UpperNames& names, uint64_t& replacement) {
  const bool fast = hive.GetMinor() <= 3;
  const uint32_t count = old == nullptr ? 0 : old->count();
  if (count + 1 > kMaxIndexEntries) return AddStatus::kRefused;
  const bool same_kind = old != nullptr && (old->kind() == IndexKind::kLf) == fast;
  std::vector<HashEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i] = {old->Get32(4 + 8 * i), old->Get32(8 + 8 * i)};
    if (!same_kind && !EntryWord(hive, entries[i].key, fast, entries[i].word)) {
      return AddStatus::kRefused;
    }
  }
  const HashEntry added{static_cast<uint32_t>(key), fast ? FastIndexHint(name) : HashName(name)};
  const uint32_t position = FindHashPlace(entries, added, UpperCaseName(name), fast, names);
  entries.insert(entries.begin() + position, added);
  std::vector<uint32_t> words;
  words.reserve(entries.size() * 2);
  for (const HashEntry& entry : entries) {
    words.push_back(entry.key);
    words.push_back(entry.word);
  }
  const uint32_t most = fast ? kMaxFastIndexEntries : kMaxIndexEntries;
  if (!StoreList(hive, same_kind ? old : nullptr, fast ? "lf" : "lh", 8, words, most,
                 replacement)) {
    return AddStatus::kRefused;
  }
  // A list of the other kind is replaced by a new cell, and its own is no longer named.
  if (old != nullptr && !same_kind) (void)hive.FreeCell(old->offset());
  return AddStatus::kAdded;
}

// A list (li, lf or lh) with the new key added: in its own cell when it has room, or a new one.
AddStatus InsertIntoList(Hive& hive, const IndexCell& list, uint64_t key, const WString& name,
                         uint32_t position, UpperNames& names, uint64_t& replacement) {
  if (list.kind() == IndexKind::kLi) {
    return InsertIntoLi(hive, key, list, position, replacement) ? AddStatus::kAdded
                                                                : AddStatus::kRefused;
  }
  return InsertIntoHashList(hive, &list, key, name, names, replacement);
}

bool FinishAdd(Hive& hive, KeyNode& parent, const WString& name) {
  parent.Set32(nk::kSubkeyCount, parent.subkey_count() + 1);
  // Newer writers keep flags in the upper half of the longest-name word; only the low half is a
  // length (names are at most 255 units, so a length never reaches the upper half).
  const uint32_t name_size = static_cast<uint32_t>(std::min<size_t>(name.size() * 2, 0xFFFF));
  const uint32_t word = parent.Get32(nk::kMaxSubkeyName);
  if ((word & 0xFFFF) < name_size)
    parent.Set32(nk::kMaxSubkeyName, (word & 0xFFFF0000u) | name_size);
  return WriteKeyNode(hive, parent);
}

// New keys go into the ri's existing sub-lists: the first whose entries do not all sort before the
// new name, or the last one. An ri never gains sub-lists.
AddStatus AddSubkeyToRi(Hive& hive, KeyNode& parent, IndexCell& ri, const WString& name,
                        uint64_t key, UpperNames& names) {
  const WString upper = UpperCaseName(name);
  IndexCell sub;
  Place place;
  uint32_t chosen = 0;
  for (uint32_t j = 0; j < ri.count(); ++j) {
    // A sub-list that cannot be read leaves no place that keeps the order; nothing is inserted.
    if (ri.Entry(j) > kMaxCellOffset || !ReadIndexCell(hive, ri.Entry(j), sub) ||
        sub.kind() == IndexKind::kRi) {
      return AddStatus::kRefused;
    }
    bool after_last = true;
    place = FindLiPlace(sub, upper, names, after_last);
    if (place.status != AddStatus::kAdded) return place.status;
    chosen = j;
    if (!after_last) break;
  }
  if (ri.count() == 0) return AddStatus::kRefused;
  uint64_t replacement = 0;
  const AddStatus status = InsertIntoList(hive, sub, key, name, place.position, names, replacement);
  if (status != AddStatus::kAdded) return status;
  FollowAddedKey(hive, sub.offset(), replacement, name, key);
  if (replacement != sub.offset()) {
    ri.Set32(4 + 4 * chosen, static_cast<uint32_t>(replacement));
    if (!WriteCell(hive, ri, 4 + 4 * ri.count())) return AddStatus::kRefused;
  }
  return FinishAdd(hive, parent, name) ? AddStatus::kAdded : AddStatus::kRefused;
}

// Removes entry `index` from a list copy and writes the shorter list back into its cell.
bool RemoveEntry(Hive& hive, IndexCell& list, uint32_t index) {
  const uint32_t size = list.entry_size();
  const uint32_t count = list.count();
  std::memmove(list.mutable_data() + 4 + index * size, list.data() + 4 + (index + 1) * size,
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
  if (list.kind() != IndexKind::kRi)
    return index < list.count() ? IndexEntryOffset(list, index) : 0;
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

bool EntryMatches(const Hive& hive, uint32_t entry, const NameForMatch& wanted) {
  KeyNode node;
  return ReadKeyNode(hive, entry, node) && MatchKeyName(wanted, node);
}

// An lh entry carries a hash of its key's name, which finds a match quickly; but a stored name can
// match the wanted one and hash otherwise (U+212A KELVIN SIGN folds to 'k' but is its own upper
// case, and other writers compute hashes their own way), so a hash never rules an entry out: what
// the hashes do not find is looked up by name, in the list's index when the list is large.
uint64_t FindInList(const Hive& hive, const IndexCell& list, const NameForMatch& wanted) {
  const bool hashed = list.kind() == IndexKind::kLh;
  const uint32_t hash = hashed ? HashName(wanted.wide()) : 0;
  if (hashed) {
    for (uint32_t i = 0; i < list.count(); ++i) {
      if (list.Get32(8 + 8 * i) == hash && EntryMatches(hive, IndexEntryOffset(list, i), wanted)) {
        return IndexEntryOffset(list, i);
      }
    }
  }
  WString key;
  if (list.count() >= kIndexedListMin && NameMatchKey(wanted.wide(), key)) {
    if (const ListIndex* index = IndexOf(hive, list)) {
      const auto it = index->by_name.find(key);
      if (it == index->by_name.end()) return 0;
      if (EntryMatches(hive, it->second, wanted)) return it->second;
    }
  }
  for (uint32_t i = 0; i < list.count(); ++i) {
    if (hashed && list.Get32(8 + 8 * i) == hash) continue;
    if (EntryMatches(hive, IndexEntryOffset(list, i), wanted)) return IndexEntryOffset(list, i);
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

AddStatus AddSubkey(Hive& hive, uint64_t parent, const WString& name, uint64_t key) {
  KeyNode node;
  if (!ReadKeyNode(hive, parent, node)) return AddStatus::kRefused;
  UpperNames names(hive);
  IndexCell list;
  const uint32_t list_offset = node.subkey_list();
  const bool has_list = ReadIndexCell(hive, list_offset, list);
  // A key that names a list or counts subkeys but whose list cannot be read would lose them all to
  // a new one-entry list.
  if (!has_list && ((list_offset != kNoCell && list_offset != 0) || node.subkey_count() != 0)) {
    return AddStatus::kRefused;
  }
  uint64_t replacement = 0;
  AddStatus status = AddStatus::kAdded;
  if (!has_list) {
    status = InsertIntoHashList(hive, nullptr, key, name, names, replacement);
  } else if (list.kind() == IndexKind::kRi) {
    return AddSubkeyToRi(hive, node, list, name, key, names);
  } else if (list.kind() == IndexKind::kLi) {
    bool after_last = true;
    const Place place = FindLiPlace(list, UpperCaseName(name), names, after_last);
    if (place.status != AddStatus::kAdded) return place.status;
    if (!InsertIntoLi(hive, key, list, place.position, replacement)) return AddStatus::kRefused;
  } else {
    if (list.kind() == IndexKind::kLf && list.count() + 1 > kMaxFastIndexEntries) {
      return AddStatus::kRefused;
    }
    status = InsertIntoHashList(hive, &list, key, name, names, replacement);
  }
  if (status != AddStatus::kAdded) return status;
  if (has_list) FollowAddedKey(hive, list.offset(), replacement, name, key);
  node.Set32(nk::kSubkeyList, static_cast<uint32_t>(replacement));
  return FinishAdd(hive, node, name) ? AddStatus::kAdded : AddStatus::kRefused;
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
