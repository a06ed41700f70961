#pragma once
// Private to the hive layer (registry/hive/): key node ("nk") and security ("sk") cells, and making the cell of a new
// key. The new key is not yet listed in its parent's subkey index; subkey_index.h adds it there.
#include <cstdint>

#include "framework/string.h"
#include "registry/hive/cell.h"

namespace registry {

class Hive;
class NameForMatch;

// Key node fields (offsets into the cell's data).
namespace nk {
constexpr uint32_t kFlags = 0x02;
constexpr uint32_t kLastWrite = 0x04;
constexpr uint32_t kAccess = 0x0C;
constexpr uint32_t kParent = 0x10;
constexpr uint32_t kSubkeyCount = 0x14;
constexpr uint32_t kVolatileSubkeyCount = 0x18;
constexpr uint32_t kSubkeyList = 0x1C;
constexpr uint32_t kVolatileSubkeyList = 0x20;
constexpr uint32_t kValueCount = 0x24;
constexpr uint32_t kValueList = 0x28;
constexpr uint32_t kSecurity = 0x2C;
constexpr uint32_t kClass = 0x30;
constexpr uint32_t kMaxSubkeyName = 0x34;
constexpr uint32_t kMaxClassName = 0x38;
constexpr uint32_t kMaxValueName = 0x3C;
constexpr uint32_t kMaxValueData = 0x40;
constexpr uint32_t kWorkVar = 0x44;
constexpr uint32_t kNameLength = 0x48;
constexpr uint32_t kClassLength = 0x4A;
constexpr uint32_t kName = 0x4C;
constexpr uint16_t kFlagCompressedName = 0x20;
}  // namespace nk

// A copy of a key node. `ReadKeyNode` has checked the signature and that the stored name lies
// inside the cell.
class KeyNode : public CellCopy {
 public:
  uint32_t subkey_count() const { return Get32(nk::kSubkeyCount); }
  uint32_t subkey_list() const { return Get32(nk::kSubkeyList); }
  uint32_t value_count() const { return Get32(nk::kValueCount); }
  uint32_t value_list() const { return Get32(nk::kValueList); }
  uint32_t security() const { return Get32(nk::kSecurity); }
  uint32_t parent() const { return Get32(nk::kParent); }
  uint16_t name_length() const { return Get16(nk::kNameLength); }
  bool compressed_name() const { return (Get16(nk::kFlags) & nk::kFlagCompressedName) != 0; }
  const uint8_t* name_bytes() const { return data() + nk::kName; }
};

bool ReadKeyNode(const Hive& hive, uint64_t offset, KeyNode& node);
// Writes the fixed part and the stored name back.
bool WriteKeyNode(Hive& hive, const KeyNode& node);
WString KeyNodeName(const KeyNode& node);
bool MatchKeyName(const NameForMatch& wanted, const KeyNode& node);

// Security cell ("sk"): only its reference count is ever changed.
namespace sk {
constexpr uint32_t kReferenceCount = 0x0C;
constexpr uint32_t kDescriptorLength = 0x10;
constexpr uint32_t kHeaderSize = 0x14;
}  // namespace sk

class SecurityCell : public CellCopy {
 public:
  uint32_t reference_count() const { return Get32(sk::kReferenceCount); }
  void set_reference_count(uint32_t count) { Set32(sk::kReferenceCount, count); }
};

bool ReadSecurityCell(const Hive& hive, uint64_t offset, SecurityCell& cell);
bool WriteSecurityCell(Hive& hive, const SecurityCell& cell);

// Makes the cell of a new key below `parent` and returns its offset, or 0. The key takes its
// parent's security cell; nothing else is changed, so a key whose insert is then refused leaves
// only its own cell, which the caller frees.
uint64_t CreateKeyCell(Hive& hive, uint64_t parent, const WString& name);
// Counts a key that was made and listed in its security cell. A security cell that cannot be read
// is left alone (true); false when the count cannot be written.
bool AddSecurityReference(Hive& hive, uint64_t key);

}  // namespace registry
