#pragma once
// Private to the hive layer (registry/hive/): the bounds check that every length, offset and count
// read from a hive goes through, and the named limits and layout constants of the regf format.
#include <cstdint>

#include "registry/hive/hive_types.h"

namespace registry_format {

// The one bounds check of the hive code: true when the range [offset, offset + length) lies inside
// [0, limit). It is written so that no sum can wrap, whatever the three values are. Every length,
// offset and count taken from hive bytes passes through it before it indexes a buffer, sizes an
// allocation or drives a loop.
constexpr bool RangeFits(uint64_t offset, uint64_t length, uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

// Layout of the file.
constexpr uint32_t kBaseBlockSize = 4096;
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kBinHeaderSize = 0x20;
// A cell's data follows its 4-byte size word; cell offsets count from the first bin.
constexpr uint32_t kCellHeaderSize = 4;
constexpr uint32_t kCellDataBias = kBaseBlockSize + kCellHeaderSize;  // 4100
// Offsets above this are never read or written (the offset itself is accepted).
constexpr uint64_t kMaxCellOffset = 0x80000000u;
// Words that name no cell.
constexpr uint32_t kNoCell = 0xFFFFFFFFu;

// Base block fields.
constexpr uint32_t kBaseSignature = 0x000;
constexpr uint32_t kBaseSequence1 = 0x004;
constexpr uint32_t kBaseSequence2 = 0x008;
constexpr uint32_t kBaseTimeStamp = 0x00C;
constexpr uint32_t kBaseMajor = 0x014;
constexpr uint32_t kBaseMinor = 0x018;
constexpr uint32_t kBaseFormat = 0x020;
constexpr uint32_t kBaseRootCell = 0x024;
constexpr uint32_t kBaseLength = 0x028;
constexpr uint32_t kBaseChecksum = 0x1FC;

// Bin header fields.
constexpr uint32_t kBinOffset = 0x04;
constexpr uint32_t kBinSize = 0x08;
constexpr uint32_t kBinNextFree = 0x14;
constexpr uint32_t kBinMarker = 0x18;
constexpr uint32_t kBinSizeAgain = 0x1C;
// New cells are placed in a bin only while they end at or before this offset within the bin; a bin
// made for a larger cell holds that cell alone.
constexpr uint32_t kBinFillLimit = 0xE00;

// Largest value data kept in one cell in hives of minor version 4 and later; longer data is split
// into segments of this size under a big-data ("db") cell.
constexpr uint32_t kBigDataSegment = 16344;
constexpr uint32_t kBigDataMinMinor = 4;

// The value types, named in the layer's public header.
using registry::kRegBinary;
using registry::kRegDword;
using registry::kRegExpandSz;
using registry::kRegMultiSz;
using registry::kRegQword;
using registry::kRegSz;

inline bool HasSignature(const uint8_t* p, const char (&sig)[3]) {
  return p[0] == static_cast<uint8_t>(sig[0]) && p[1] == static_cast<uint8_t>(sig[1]);
}

}  // namespace registry_format
