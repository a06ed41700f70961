#pragma once
// Private to the backup and restore streams: the POSIX record. Its fields are read and written
// through framework/endian.h.
//
// POSIX record (stream 6), packed, little-endian:
//   0  u32 record size in bytes, this field included
//   4  u32 entry type (EntryType; 6 is handled like 0)
//   8  u32 owner id
//  12  u32 group id
//  16  u32 mode, as the iterator reports it
//  20  devices (types 1, 2): u32 major, u32 minor; size 28
//  20  links (type 5): u16 length n in UTF-16 units, the n units, a NUL unit; size 20 + (n + 2) * 2
// Every other type has size 20.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/endian.h"

namespace BackupRecord {

// Field offsets and sizes of the POSIX record.
constexpr size_t kPosixSizeOffset = 0;
constexpr size_t kPosixTypeOffset = 4;
constexpr size_t kPosixUidOffset = 8;
constexpr size_t kPosixGidOffset = 12;
constexpr size_t kPosixModeOffset = 16;
constexpr size_t kPosixHeadSize = 20;
constexpr size_t kPosixDeviceRestSize = 8;  // major and minor
constexpr size_t kPosixLinkLengthSize = 2;  // the u16 unit count before the target

// The largest record that any entry can have: a link target of 0xFFFF units. A stored size above
// it is refused before anything is allocated for it.
constexpr size_t kMaxPosixRecordSize = kPosixHeadSize + (0xFFFF + 2) * 2;

// The size of the record of `type`; `link_units` is the target's length for a link.
inline size_t PosixRecordSize(uint32_t type, uint16_t link_units) {
  switch (type) {
    case 1:
    case 2:
      return kPosixHeadSize + kPosixDeviceRestSize;
    case 5:
      return kPosixHeadSize + (static_cast<size_t>(link_units) + 2) * 2;
    default:
      return kPosixHeadSize;
  }
}

// The 20-byte head that every POSIX record starts with.
struct PosixRecordHead {
  uint32_t size = 0;  // 0 when no record came
  uint32_t type = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;
};

inline PosixRecordHead LoadPosixHead(const uint8_t* at) {
  PosixRecordHead head;
  head.size = endian::Read32le(at + kPosixSizeOffset);
  head.type = endian::Read32le(at + kPosixTypeOffset);
  head.uid = endian::Read32le(at + kPosixUidOffset);
  head.gid = endian::Read32le(at + kPosixGidOffset);
  head.mode = endian::Read32le(at + kPosixModeOffset);
  return head;
}

}  // namespace BackupRecord

// A zero-filled POSIX record of the size for `type` with its size and type words filled in.
std::vector<uint8_t> NewPosixRecord(uint32_t type, uint16_t link_units);
