#pragma once
// Private to the hive code: an owned copy of one allocated cell's data, and the checked reads that
// make it. Every cell the key, value and index code looks at is read through `ReadCell`, which bounds
// the cell by its own size word and the hive's data before anything is copied or allocated.
#include <cstdint>
#include <vector>

#include "registry/hive_format.h"

namespace registry {

class Hive;

class CellCopy {
 public:
  uint64_t offset() const { return offset_; }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }

  // Fields at fixed positions; the reader has checked that the cell is long enough for them.
  uint16_t Get16(uint32_t at) const { return registry_format::Le16(bytes_.data() + at); }
  uint32_t Get32(uint32_t at) const { return registry_format::Le32(bytes_.data() + at); }
  uint64_t Get64(uint32_t at) const { return registry_format::Le64(bytes_.data() + at); }
  void Set16(uint32_t at, uint16_t v) { registry_format::PutLe16(bytes_.data() + at, v); }
  void Set32(uint32_t at, uint32_t v) { registry_format::PutLe32(bytes_.data() + at, v); }
  void Set64(uint32_t at, uint64_t v) { registry_format::PutLe64(bytes_.data() + at, v); }

  // True when [at, at + length) lies inside the copy.
  bool Holds(uint64_t at, uint64_t length) const {
    return registry_format::RangeFits(at, length, bytes_.size());
  }

 private:
  friend bool ReadCell(const Hive& hive, uint64_t offset, uint32_t min_size, CellCopy& out);
  uint64_t offset_ = 0;
  std::vector<uint8_t> bytes_;
};

// Reads the data of the allocated cell at `offset` (a cell offset) whole. Fails for offsets 0 and
// 0xFFFFFFFF, a free cell, a size word that runs past the hive's data, or data shorter than
// `min_size`.
bool ReadCell(const Hive& hive, uint64_t offset, uint32_t min_size, CellCopy& out);

// The data size of the allocated cell at `offset`, or false.
bool CellDataSize(const Hive& hive, uint64_t offset, uint32_t& size);

// Writes `count` bytes of a copy back to the start of its cell's data.
bool WriteCell(Hive& hive, const CellCopy& cell, uint32_t count);

}  // namespace registry
