#pragma once
// Private to the hive layer (registry/hive/): value ("vk") cells, value lists and value data, and the value operations
// of a key: find, read, set (update in place or add) and delete. Value data lives inline in the
// value cell (up to 4 bytes), in one data cell, or, for data over 16344 bytes in hives of minor
// version 4 and later, in segments under a big-data ("db") cell.
#include <cstdint>
#include <vector>

#include "framework/string.h"
#include "registry/hive/cell.h"

namespace registry {

class Hive;
class KeyNode;
class NameForMatch;

namespace vk {
constexpr uint32_t kNameLength = 0x02;
constexpr uint32_t kDataLength = 0x04;
constexpr uint32_t kData = 0x08;
constexpr uint32_t kType = 0x0C;
constexpr uint32_t kFlags = 0x10;
constexpr uint32_t kName = 0x14;
constexpr uint16_t kFlagCompressedName = 0x01;
// Bit 31 of the data length: the data is held in the data field itself.
constexpr uint32_t kInline = 0x80000000u;
}  // namespace vk

class ValueCell : public CellCopy {
 public:
  uint32_t data_length_word() const { return Get32(vk::kDataLength); }
  uint32_t data_length() const { return data_length_word() & ~vk::kInline; }
  bool is_inline() const { return (data_length_word() & vk::kInline) != 0; }
  uint32_t data_word() const { return Get32(vk::kData); }
  uint32_t type() const { return Get32(vk::kType); }
  uint16_t name_length() const { return Get16(vk::kNameLength); }
  bool compressed_name() const { return (Get16(vk::kFlags) & vk::kFlagCompressedName) != 0; }
  const uint8_t* name_bytes() const { return data() + vk::kName; }
};

bool ReadValueCell(const Hive& hive, uint64_t offset, ValueCell& value);
bool WriteValueCell(Hive& hive, const ValueCell& value);
WString ValueCellName(const ValueCell& value);
bool MatchValueName(const NameForMatch& wanted, const ValueCell& value);

// The value cell offsets of a key, in its value order; false when the key or its list cannot be
// read or the list is shorter than the key's count.
bool ReadValueList(const Hive& hive, uint64_t key, std::vector<uint32_t>& offsets);
// The same for a key node already read.
bool ReadValueList(const Hive& hive, const KeyNode& node, std::vector<uint32_t>& offsets);
// The offset of the value at `index`, or 0.
uint64_t GetValueOffset(const Hive& hive, uint64_t key, uint32_t index);
// The first value in list order whose cell can be read and whose name matches, or 0.
uint64_t FindValue(const Hive& hive, uint64_t key, const WString& name);

// Checks where a value's data lives and that it is all there; on success `length` is the data
// length. Inline data is at most 4 bytes; data in a cell must fit that cell; big data must have
// its segments.
bool CheckValueData(const Hive& hive, const ValueCell& value, uint32_t& length);
// Copies the value's data, already checked to be `length` bytes, into `buffer`.
bool ReadValueData(const Hive& hive, const ValueCell& value, uint32_t length, uint8_t* buffer);
// The value's data, already checked to be `length` bytes, without a copy where it lies in one
// piece (in the value cell or one data cell); big data is gathered into `scratch`. Null when it
// cannot be read. Valid until the hive or `scratch` changes.
const uint8_t* ViewValueData(const Hive& hive, const ValueCell& value, uint32_t length,
                             std::vector<uint8_t>& scratch);

// The value operations of a key (its key node offset). `count` is in: the buffer's capacity,
// out: the data length; `type` gets the value type. Both are set even when the data does not fit.
bool QueryValue(const Hive& hive, uint64_t key, const WString& name, void* data, uint32_t* count,
                uint32_t* type);
bool SetValue(Hive& hive, uint64_t key, const WString& name, const void* data, uint32_t count,
              uint32_t type);
bool UpdateValue(Hive& hive, uint64_t key, const WString& name, const void* data, uint32_t count,
                 uint32_t type);
bool AddValue(Hive& hive, uint64_t key, const WString& name, const void* data, uint32_t count,
              uint32_t type);
bool DeleteValue(Hive& hive, uint64_t key, const WString& name);

}  // namespace registry
