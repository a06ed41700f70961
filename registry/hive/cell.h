#pragma once
// Private to the hive layer (registry/hive/): one allocated cell's data as a view into the hive's memory, with a copy
// of its own made when it is first changed, and the checked reads that make it. Every cell the key,
// value and index code looks at is read through `ReadCell`, which bounds the cell by its own size
// word and the hive's data before anything is looked at.
#include <cstdint>
#include <vector>

#include "framework/endian.h"
#include "registry/hive/hive_format.h"

namespace registry {

class Hive;

class CellCopy {
 public:
  uint64_t offset() const { return offset_; }
  uint32_t size() const { return size_; }
  // The cell's bytes: the hive's own until the first change through this object, then the copy.
  // A view shows later writes to the cell until then; it is valid until the hive is closed.
  const uint8_t* data() const { return owned_ ? own_.data() : view_; }
  // The copy to change, made from the current bytes on first use; `WriteCell` stores it.
  uint8_t* mutable_data() {
    if (!owned_) {
      own_.assign(view_, view_ + size_);
      owned_ = true;
    }
    return own_.data();
  }

  // Fields at fixed positions; the reader has checked that the cell is long enough for them.
  uint16_t Get16(uint32_t at) const { return endian::Read16le(data() + at); }
  uint32_t Get32(uint32_t at) const { return endian::Read32le(data() + at); }
  uint64_t Get64(uint32_t at) const { return endian::Read64le(data() + at); }
  void Set16(uint32_t at, uint16_t v) { endian::Write16le(mutable_data() + at, v); }
  void Set32(uint32_t at, uint32_t v) { endian::Write32le(mutable_data() + at, v); }
  void Set64(uint32_t at, uint64_t v) { endian::Write64le(mutable_data() + at, v); }

  // True when [at, at + length) lies inside the cell.
  bool Holds(uint64_t at, uint64_t length) const {
    return registry_format::RangeFits(at, length, size_);
  }

 private:
  friend bool ReadCell(const Hive& hive, uint64_t offset, uint32_t min_size, CellCopy& out);
  uint64_t offset_ = 0;
  const uint8_t* view_ = nullptr;
  uint32_t size_ = 0;
  bool owned_ = false;
  std::vector<uint8_t> own_;
};

// Reads the data of the allocated cell at `offset` (a cell offset) whole. Fails for offsets 0 and
// 0xFFFFFFFF, a free cell, a size word that runs past the hive's data, or data shorter than
// `min_size`.
bool ReadCell(const Hive& hive, uint64_t offset, uint32_t min_size, CellCopy& out);

// The data size of the allocated cell at `offset`, or false.
bool CellDataSize(const Hive& hive, uint64_t offset, uint32_t& size);

// The entries a list cell (value list, subkey list) gets room for when it must move to take
// `needed` entries: lists grow by doubling, so that n inserts into one list allocate O(n) bytes in
// all (freed cells are never reused), up to `most`, the most a list of its kind holds.
uint32_t GrownListCapacity(uint32_t needed, uint32_t most);

// Writes `count` bytes of a cell back to the start of its cell's data.
bool WriteCell(Hive& hive, const CellCopy& cell, uint32_t count);

}  // namespace registry
