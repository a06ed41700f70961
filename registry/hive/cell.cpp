/*
 * Bounds the allocated cells of a hive before their bytes are used, and stores changed copies
 * back. Size queries and reads both go through CheckedCell, so they accept the same cells. A read
 * hands out a view into the hive, and the write takes whatever the CellCopy currently holds.
 */
#include "registry/hive/cell.h"

#include <algorithm>

#include "registry/hive/hive.h"

namespace registry {

using namespace registry_format;

namespace {

bool NamesACell(uint64_t offset) { return offset != 0 && offset < kNoCell && offset <= kMaxCellOffset; }

// The size word of the cell at `offset`, checked: allocated, at least a size word long, and its
// data inside the hive. Gives the data and its size.
const uint8_t* CheckedCell(const Hive& hive, uint64_t offset, uint32_t& size) {
  if (!NamesACell(offset)) return nullptr;
  const uint8_t* word = hive.View(Hive::BinToFileOffset(offset), kCellHeaderSize);
  if (word == nullptr) return nullptr;
  const int32_t stored = static_cast<int32_t>(endian::Read32le(word));
  if (stored >= 0) return nullptr;  // free
  // Allocated cells store their length negated: -32 gives 32. Negating as unsigned also stays
  // defined for the lowest int32_t.
  const uint32_t length = 0u - static_cast<uint32_t>(stored);
  if (length < kCellHeaderSize) return nullptr;
  const uint8_t* data = hive.View(Hive::CellToFileOffset(offset), length - kCellHeaderSize);
  if (data == nullptr) return nullptr;
  size = length - kCellHeaderSize;
  return data;
}

}  // namespace

bool CellDataSize(const Hive& hive, uint64_t offset, uint32_t& size) {
  size = 0;
  return CheckedCell(hive, offset, size) != nullptr;
}

bool ReadCell(const Hive& hive, uint64_t offset, uint32_t min_size, CellCopy& out) {
  uint32_t size = 0;
  const uint8_t* data = CheckedCell(hive, offset, size);
  if (data == nullptr || size < min_size) return false;
  // Set only after the checks pass; clearing the copy drops changes left in a reused object.
  out.offset_ = offset;
  out.view_ = data;
  out.size_ = size;
  out.owned_ = false;
  out.own_.clear();
  return true;
}

uint32_t GrownListCapacity(uint32_t needed, uint32_t most) {
  uint32_t capacity = 1;
  while (capacity < needed && capacity < 0x80000000u) capacity *= 2;
  // Needed 5 gives 8, or 6 when most is 6; a need above most is returned unchanged.
  return std::max(needed, std::min(capacity, most));
}

bool WriteCell(Hive& hive, const CellCopy& cell, uint32_t count) {
  if (cell.offset() == 0 || !cell.Holds(0, count)) return false;
  return hive.Write(cell.offset(), cell.data(), count, false);
}

}  // namespace registry
