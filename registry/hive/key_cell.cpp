/*
 * Reads, writes and builds the cells behind a key. A reader accepts a cell only if its fixed part,
 * its signature and the stated length of its variable tail all hold. The writers use that same
 * length to decide how much goes back, so they need a copy that a reader has accepted.
 */
#include "registry/hive/key_cell.h"

#include <cstring>

#include "framework/endian.h"
#include "registry/hive/cell_name.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_format.h"

namespace registry {

using namespace registry_format;

namespace {

// Key and value names are counted in bytes by a 16-bit field.
constexpr size_t kMaxStoredNameBytes = 0xFFFF;
// A new key's last write time follows its parent's by this many 100-ns units.
constexpr uint64_t kChildTimeStep = 256;

}  // namespace

bool ReadKeyNode(const Hive& hive, uint64_t offset, KeyNode& node) {
  // The fixed part is checked first because name_length lies in it, at 0x48. A 5-byte name then
  // needs 0x4C + 5 = 81 bytes.
  if (!ReadCell(hive, offset, nk::kName, node)) return false;
  if (!HasSignature(node.data(), "nk")) return false;
  return node.Holds(nk::kName, node.name_length());
}

bool WriteKeyNode(Hive& hive, const KeyNode& node) {
  return WriteCell(hive, node, nk::kName + node.name_length());
}

WString KeyNodeName(const KeyNode& node) {
  return StoredName(node.name_bytes(), node.name_length(), node.compressed_name());
}

bool MatchKeyName(const NameForMatch& wanted, const KeyNode& node) {
  return MatchName(wanted, node.name_bytes(), node.name_length(), node.compressed_name());
}

bool ReadSecurityCell(const Hive& hive, uint64_t offset, SecurityCell& cell) {
  if (!ReadCell(hive, offset, sk::kHeaderSize, cell)) return false;
  if (!HasSignature(cell.data(), "sk")) return false;
  return cell.Holds(sk::kHeaderSize, cell.Get32(sk::kDescriptorLength));
}

bool WriteSecurityCell(Hive& hive, const SecurityCell& cell) {
  return WriteCell(hive, cell, sk::kHeaderSize + cell.Get32(sk::kDescriptorLength));
}

bool AddSecurityReference(Hive& hive, uint64_t key) {
  KeyNode node;
  SecurityCell security;
  if (!ReadKeyNode(hive, key, node)) return false;
  if (!ReadSecurityCell(hive, node.security(), security)) return true;
  security.set_reference_count(security.reference_count() + 1);
  return WriteSecurityCell(hive, security);
}

uint64_t CreateKeyCell(Hive& hive, uint64_t parent, const WString& name) {
  if (name.empty() || parent == 0) return 0;
  KeyNode parent_node;
  if (!ReadKeyNode(hive, parent, parent_node)) return 0;
  const bool wide = NeedsWideName(name);
  const std::string stored = EncodeName(name, wide);
  // The length field has 16 bits: without this check a name of 0x10001 bytes would be recorded as
  // 1 byte long.
  if (stored.size() > kMaxStoredNameBytes) return 0;
  const uint32_t name_bytes = static_cast<uint32_t>(stored.size());

  uint64_t offset = 0;
  // 82 is the 76 bytes before the name plus 6, of which the ending zeros take 1 or 2. A 3-byte
  // narrow name asks for 85 bytes and fills 80.
  uint8_t* cell = hive.AllocateCell(name_bytes + 82, offset);
  if (cell == nullptr) return 0;

  // Leaves the counts and maxima at zero; the list and class fields need kNoCell instead, set
  // below.
  std::memset(cell, 0, nk::kName);
  std::memcpy(cell, "nk", 2);
  endian::Write16le(cell + nk::kFlags, wide ? 0 : nk::kFlagCompressedName);
  // The time is derived from the parent's, not read from a clock: 256 units are 25.6 microseconds.
  endian::Write64le(cell + nk::kLastWrite, parent_node.Get64(nk::kLastWrite) + kChildTimeStep);
  endian::Write32le(cell + nk::kParent, static_cast<uint32_t>(parent));
  endian::Write32le(cell + nk::kSubkeyList, kNoCell);
  endian::Write32le(cell + nk::kVolatileSubkeyList, kNoCell);
  endian::Write32le(cell + nk::kValueList, kNoCell);
  endian::Write32le(cell + nk::kSecurity, parent_node.security());
  endian::Write32le(cell + nk::kClass, kNoCell);
  endian::Write16le(cell + nk::kNameLength, static_cast<uint16_t>(name_bytes));
  std::memcpy(cell + nk::kName, stored.data(), name_bytes);
  // The ending zeros are not counted in the stored name length.
  std::memset(cell + nk::kName + name_bytes, 0, wide ? 2 : 1);
  return offset;
}

}  // namespace registry
