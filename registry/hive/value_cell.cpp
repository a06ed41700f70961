#include "registry/hive/value_cell.h"

#include <algorithm>
#include <cstring>

#include "framework/endian.h"
#include "registry/hive/cell_name.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_format.h"
#include "registry/hive/key_cell.h"

namespace registry {

using namespace registry_format;

namespace {

constexpr uint32_t kMaxInline = 4;
constexpr size_t kMaxStoredNameBytes = 0xFFFF;
// A value list of more entries would not fit in a cell that cell offsets can address.
constexpr uint32_t kMaxValues = kMaxCellOffset / 4 - 1;

// Big-data cell ("db"): segment count, then the offset of the cell that lists the segments.
namespace db {
constexpr uint32_t kSegmentCount = 0x02;
constexpr uint32_t kSegmentList = 0x04;
constexpr uint32_t kSize = 0x08;
// Written as 0 after the fixed part, as the native writer leaves it.
constexpr uint32_t kCellDataSize = 0x0C;
// The segment count is a 16-bit field.
constexpr uint32_t kMaxSegments = 0xFFFF;
}  // namespace db

enum class DataPlace { kInline, kCell, kBig };

bool UsesBigData(const Hive& hive, uint32_t length) {
  return hive.GetMinor() >= kBigDataMinMinor && length > kBigDataSegment;
}

uint32_t SegmentsFor(uint32_t length) { return (length + kBigDataSegment - 1) / kBigDataSegment; }

// Where the data of a value whose length needs no inline storage lives: a big-data cell when the
// hive's version uses them, the length calls for one and the data cell carries the signature;
// one data cell otherwise.
DataPlace PlaceOf(const Hive& hive, const ValueCell& value) {
  if (value.is_inline()) return DataPlace::kInline;
  if (UsesBigData(hive, value.data_length())) {
    CellCopy head;
    if (ReadCell(hive, value.data_word(), db::kSize, head) && HasSignature(head.data(), "db")) {
      return DataPlace::kBig;
    }
  }
  return DataPlace::kCell;
}

// Reads a big-data cell and its segment list, checked to cover `length` bytes.
bool ReadSegments(const Hive& hive, uint32_t head_offset, uint32_t length,
                  std::vector<uint32_t>& segments, uint32_t* list_offset = nullptr) {
  CellCopy head;
  if (!ReadCell(hive, head_offset, db::kSize, head) || !HasSignature(head.data(), "db")) {
    return false;
  }
  const uint32_t needed = SegmentsFor(length);
  const uint32_t stored = head.Get16(db::kSegmentCount);
  if (stored < needed) return false;
  CellCopy list;
  if (!ReadCell(hive, head.Get32(db::kSegmentList), needed * 4, list)) return false;
  segments.clear();
  for (uint32_t i = 0; i < needed; ++i) segments.push_back(list.Get32(i * 4));
  if (list_offset != nullptr) *list_offset = head.Get32(db::kSegmentList);
  return true;
}

// Each segment must be a cell of its own that holds its part, and the whole no longer than the
// hive's data: segments that share or overlap cells would let the length count data the hive does
// not hold, and size buffers by it.
bool CheckSegments(const Hive& hive, const std::vector<uint32_t>& segments, uint32_t length) {
  if (length > hive.DataSize()) return false;
  std::vector<uint32_t> distinct(segments);
  std::sort(distinct.begin(), distinct.end());
  if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) return false;
  uint32_t left = length;
  for (uint32_t segment : segments) {
    const uint32_t part = std::min(left, kBigDataSegment);
    uint32_t size = 0;
    if (!CellDataSize(hive, segment, size) || size < part) return false;
    left -= part;
  }
  return left == 0;
}

// New storage for data longer than the inline field: one data cell, or segments under a big-data
// cell. Returns the word for the value's data field, or 0 (also for data of more segments than the
// big-data cell can count).
uint32_t StoreData(Hive& hive, const uint8_t* data, uint32_t length) {
  uint64_t offset = 0;
  if (!UsesBigData(hive, length)) {
    uint8_t* cell = hive.AllocateCell(length, offset);
    if (cell == nullptr) return 0;
    std::memcpy(cell, data, length);
    return static_cast<uint32_t>(offset);
  }
  const uint32_t count = SegmentsFor(length);
  if (count > db::kMaxSegments) return 0;
  // Every segment, the last one too, gets a cell of the full segment size, as the native writer
  // lays them out: readers that take a segment's part from its cell size less the size word and
  // one more word would otherwise come up to four bytes short on a last segment of a few bytes.
  std::vector<uint32_t> segments;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t part = std::min(length - i * kBigDataSegment, kBigDataSegment);
    uint8_t* cell = hive.AllocateCell(kBigDataSegment, offset);
    if (cell == nullptr) return 0;
    std::memcpy(cell, data + uint64_t{i} * kBigDataSegment, part);
    std::memset(cell + part, 0, kBigDataSegment - part);
    segments.push_back(static_cast<uint32_t>(offset));
  }
  uint64_t list_offset = 0;
  uint8_t* list = hive.AllocateCell(count * 4, list_offset);
  if (list == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) endian::Write32le(list + i * 4, segments[i]);
  uint8_t* head = hive.AllocateCell(db::kCellDataSize, offset);
  if (head == nullptr) return 0;
  std::memset(head, 0, db::kCellDataSize);
  std::memcpy(head, "db", 2);
  endian::Write16le(head + db::kSegmentCount, static_cast<uint16_t>(count));
  endian::Write32le(head + db::kSegmentList, static_cast<uint32_t>(list_offset));
  return static_cast<uint32_t>(offset);
}

// Frees the storage a value's data had, when it can be told apart from a damaged reference. Empty
// data has no storage, whatever its data word names.
void FreeData(Hive& hive, const ValueCell& value, DataPlace place) {
  if (value.data_length() == 0) return;
  if (place == DataPlace::kCell) {
    (void)hive.FreeCell(value.data_word());
    return;
  }
  if (place != DataPlace::kBig) return;
  std::vector<uint32_t> segments;
  uint32_t list = 0;
  if (!ReadSegments(hive, value.data_word(), value.data_length(), segments, &list)) return;
  for (uint32_t segment : segments) (void)hive.FreeCell(segment);
  (void)hive.FreeCell(list);
  (void)hive.FreeCell(value.data_word());
}

void SetInlineData(ValueCell& value, const uint8_t* data, uint32_t length) {
  uint8_t field[4] = {0, 0, 0, 0};
  if (length != 0) std::memcpy(field, data, length);
  std::memcpy(value.mutable_data() + vk::kData, field, 4);
  value.Set32(vk::kDataLength, vk::kInline | length);
}

// Makes a value cell with the given data word and length; returns its offset or 0. An empty name
// (the default value) is stored in the UTF-16 form, as the native writer stores it.
uint64_t CreateValueCell(Hive& hive, const WString& name, uint32_t data_word, uint32_t length,
                         uint32_t type) {
  const bool wide = name.empty() || NeedsWideName(name);
  const std::string stored = EncodeName(name, wide);
  if (stored.size() > kMaxStoredNameBytes) return 0;
  const uint32_t name_bytes = static_cast<uint32_t>(stored.size());
  uint64_t offset = 0;
  uint8_t* cell = hive.AllocateCell(name_bytes + 26, offset);
  if (cell == nullptr) return 0;
  std::memcpy(cell, "vk", 2);
  endian::Write16le(cell + vk::kNameLength, static_cast<uint16_t>(name_bytes));
  endian::Write32le(cell + vk::kDataLength, length <= kMaxInline ? (vk::kInline | length) : length);
  endian::Write32le(cell + vk::kData, data_word);
  endian::Write32le(cell + vk::kType, type);
  endian::Write16le(cell + vk::kFlags, wide ? 0 : vk::kFlagCompressedName);
  endian::Write16le(cell + vk::kFlags + 2, 0);
  std::memcpy(cell + vk::kName, stored.data(), name_bytes);
  std::memset(cell + vk::kName + name_bytes, 0, wide ? 2 : 1);
  return offset;
}

bool AppendValueToList(Hive& hive, uint64_t key, const WString& name, uint32_t length,
                       uint64_t value) {
  KeyNode node;
  if (!ReadKeyNode(hive, key, node)) return false;
  const uint32_t count = node.value_count();
  if (count >= kMaxValues) return false;
  // A list cell with room takes the new entry in place; a full one moves to a cell with room for
  // more, so that n values cost O(n) bytes of lists.
  CellCopy current;
  const bool has_list = count != 0 && ReadCell(hive, node.value_list(), count * 4, current);
  if (count != 0 && !has_list) return false;
  if (has_list && current.size() >= (count + 1) * 4) {
    uint8_t word[4];
    endian::Write32le(word, static_cast<uint32_t>(value));
    if (!hive.Write(node.value_list() + uint64_t{count} * 4, word, 4, false)) return false;
  } else {
    const uint32_t capacity = GrownListCapacity(count + 1, kMaxValues);
    uint64_t list_offset = 0;
    uint8_t* list = hive.AllocateCell(capacity * 4, list_offset);
    if (list == nullptr) return false;
    if (count != 0) std::memcpy(list, current.data(), count * 4);
    endian::Write32le(list + count * 4, static_cast<uint32_t>(value));
    if (has_list) (void)hive.FreeCell(node.value_list());
    node.Set32(nk::kValueList, static_cast<uint32_t>(list_offset));
  }
  node.Set32(nk::kValueCount, count + 1);
  const uint32_t name_size = static_cast<uint32_t>(name.size() * 2);
  if (node.Get32(nk::kMaxValueName) < name_size) node.Set32(nk::kMaxValueName, name_size);
  if (node.Get32(nk::kMaxValueData) < length) node.Set32(nk::kMaxValueData, length);
  return WriteKeyNode(hive, node);
}

}  // namespace

bool ReadValueCell(const Hive& hive, uint64_t offset, ValueCell& value) {
  if (!ReadCell(hive, offset, vk::kName, value)) return false;
  if (!HasSignature(value.data(), "vk")) return false;
  return value.Holds(vk::kName, value.name_length());
}

bool WriteValueCell(Hive& hive, const ValueCell& value) {
  return WriteCell(hive, value, vk::kName + value.name_length());
}

WString ValueCellName(const ValueCell& value) {
  return StoredName(value.name_bytes(), value.name_length(), value.compressed_name());
}

bool MatchValueName(const NameForMatch& wanted, const ValueCell& value) {
  return MatchName(wanted, value.name_bytes(), value.name_length(), value.compressed_name());
}

bool ReadValueList(const Hive& hive, uint64_t key, std::vector<uint32_t>& offsets) {
  offsets.clear();
  KeyNode node;
  if (!ReadKeyNode(hive, key, node)) return false;
  return ReadValueList(hive, node, offsets);
}

bool ReadValueList(const Hive& hive, const KeyNode& node, std::vector<uint32_t>& offsets) {
  offsets.clear();
  const uint64_t bytes = uint64_t{node.value_count()} * 4;
  if (bytes == 0) return true;
  if (!RangeFits(0, bytes, kMaxCellOffset)) return false;
  CellCopy list;
  if (!ReadCell(hive, node.value_list(), static_cast<uint32_t>(bytes), list)) return false;
  offsets.reserve(node.value_count());
  for (uint32_t i = 0; i < node.value_count(); ++i) offsets.push_back(list.Get32(i * 4));
  return true;
}

uint64_t GetValueOffset(const Hive& hive, uint64_t key, uint32_t index) {
  std::vector<uint32_t> offsets;
  if (!ReadValueList(hive, key, offsets) || index >= offsets.size()) return 0;
  return offsets[index];
}

uint64_t FindValue(const Hive& hive, uint64_t key, const WString& name) {
  std::vector<uint32_t> offsets;
  if (!ReadValueList(hive, key, offsets)) return 0;
  const NameForMatch wanted(name);
  for (uint32_t offset : offsets) {
    ValueCell value;
    if (!ReadValueCell(hive, offset, value)) continue;
    if (MatchValueName(wanted, value)) return offset;
  }
  return 0;
}

bool CheckValueData(const Hive& hive, const ValueCell& value, uint32_t& length) {
  length = value.data_length();
  switch (PlaceOf(hive, value)) {
    case DataPlace::kInline:
      return length <= kMaxInline;
    case DataPlace::kCell: {
      if (length == 0) return true;
      uint32_t size = 0;
      return CellDataSize(hive, value.data_word(), size) && size >= length;
    }
    case DataPlace::kBig: {
      std::vector<uint32_t> segments;
      return ReadSegments(hive, value.data_word(), length, segments) &&
             CheckSegments(hive, segments, length);
    }
  }
  return false;
}

bool ReadValueData(const Hive& hive, const ValueCell& value, uint32_t length, uint8_t* buffer) {
  if (length == 0) return true;
  switch (PlaceOf(hive, value)) {
    case DataPlace::kInline:
      if (length > kMaxInline) return false;
      std::memcpy(buffer, value.data() + vk::kData, length);
      return true;
    case DataPlace::kCell:
      return hive.Read(value.data_word(), buffer, length, false);
    case DataPlace::kBig: {
      std::vector<uint32_t> segments;
      if (!ReadSegments(hive, value.data_word(), length, segments)) return false;
      uint32_t done = 0;
      for (uint32_t segment : segments) {
        const uint32_t part = std::min(length - done, kBigDataSegment);
        if (!hive.Read(segment, buffer + done, part, false)) return false;
        done += part;
      }
      return done == length;
    }
  }
  return false;
}

const uint8_t* ViewValueData(const Hive& hive, const ValueCell& value, uint32_t length,
                             std::vector<uint8_t>& scratch) {
  switch (PlaceOf(hive, value)) {
    case DataPlace::kInline:
      return length <= kMaxInline ? value.data() + vk::kData : nullptr;
    case DataPlace::kCell:
      if (length == 0) return value.data() + vk::kData;
      return hive.View(Hive::CellToFileOffset(value.data_word()), length);
    case DataPlace::kBig:
      scratch.resize(length);
      if (!ReadValueData(hive, value, length, scratch.data())) return nullptr;
      return scratch.data();
  }
  return nullptr;
}

bool QueryValue(const Hive& hive, uint64_t key, const WString& name, void* data, uint32_t* count,
                uint32_t* type) {
  const uint32_t capacity = data == nullptr ? 0 : *count;
  *count = 0;
  *type = 0;
  const uint64_t offset = FindValue(hive, key, name);
  ValueCell value;
  if (offset == 0 || !ReadValueCell(hive, offset, value)) return false;
  *type = value.type();
  uint32_t length = 0;
  if (!CheckValueData(hive, value, length)) return false;
  *count = length;
  if (length > capacity) return false;
  return ReadValueData(hive, value, length, static_cast<uint8_t*>(data));
}

// A value keeps its cell and its place in the list. Data that grows, or that its old storage
// cannot hold within the old cell's real size, gets new storage and the old storage is freed; data
// that shrinks to 4 bytes or less moves into the value cell and its old data cell stays allocated.
bool UpdateValue(Hive& hive, uint64_t key, const WString& name, const void* data, uint32_t count,
                 uint32_t type) {
  const uint64_t offset = FindValue(hive, key, name);
  ValueCell value;
  if (offset == 0 || !ReadValueCell(hive, offset, value)) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (count <= kMaxInline) {
    SetInlineData(value, bytes, count);
  } else {
    const DataPlace place = PlaceOf(hive, value);
    uint32_t capacity = 0;
    const bool in_place = place == DataPlace::kCell && count <= value.data_length() &&
                          !UsesBigData(hive, count) &&
                          CellDataSize(hive, value.data_word(), capacity) && capacity >= count;
    if (in_place) {
      if (!hive.Write(value.data_word(), bytes, count, false)) return false;
    } else {
      const uint32_t word = StoreData(hive, bytes, count);
      if (word == 0) return false;
      uint32_t old_length = 0;
      if (CheckValueData(hive, value, old_length)) FreeData(hive, value, place);
      value.Set32(vk::kData, word);
    }
    value.Set32(vk::kDataLength, count);
  }
  value.Set32(vk::kType, type);
  if (!WriteValueCell(hive, value)) return false;
  // The key's longest-data field bounds every value's data, also after a value grew.
  KeyNode node;
  if (!ReadKeyNode(hive, key, node)) return false;
  if (node.Get32(nk::kMaxValueData) >= count) return true;
  node.Set32(nk::kMaxValueData, count);
  return WriteKeyNode(hive, node);
}

bool AddValue(Hive& hive, uint64_t key, const WString& name, const void* data, uint32_t count,
              uint32_t type) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint64_t offset = CreateValueCell(hive, name, 0, count, type);
  if (offset == 0) return false;
  ValueCell value;
  if (!ReadValueCell(hive, offset, value)) return false;
  if (count <= kMaxInline) {
    SetInlineData(value, bytes, count);
  } else {
    const uint32_t word = StoreData(hive, bytes, count);
    if (word == 0) return false;
    value.Set32(vk::kData, word);
  }
  if (!WriteValueCell(hive, value)) return false;
  return AppendValueToList(hive, key, name, count, offset);
}

bool SetValue(Hive& hive, uint64_t key, const WString& name, const void* data, uint32_t count,
              uint32_t type) {
  if (key == 0) return false;
  if (UpdateValue(hive, key, name, data, count, type)) return true;
  return AddValue(hive, key, name, data, count, type);
}

bool DeleteValue(Hive& hive, uint64_t key, const WString& name) {
  const uint64_t offset = FindValue(hive, key, name);
  if (offset == 0) return false;
  KeyNode node;
  std::vector<uint32_t> offsets;
  if (!ReadKeyNode(hive, key, node) || !ReadValueList(hive, key, offsets)) return false;
  const auto it = std::find(offsets.begin(), offsets.end(), static_cast<uint32_t>(offset));
  if (it == offsets.end()) return false;
  offsets.erase(it);
  std::vector<uint8_t> list(offsets.size() * 4);
  for (size_t i = 0; i < offsets.size(); ++i) endian::Write32le(list.data() + i * 4, offsets[i]);
  if (!list.empty() && !hive.Write(node.value_list(), list.data(),
                                   static_cast<uint32_t>(list.size()), false)) {
    return false;
  }
  (void)hive.FreeCell(offset);
  node.Set32(nk::kValueCount, static_cast<uint32_t>(offsets.size()));
  return WriteKeyNode(hive, node);
}

}  // namespace registry
