#include "registry/cell.h"

#include "registry/hive.h"

namespace registry {

using namespace registry_format;

bool CellDataSize(const Hive& hive, uint64_t offset, uint32_t& size) {
  size = 0;
  if (offset == 0 || offset >= kNoCell || offset > kMaxCellOffset) return false;
  uint8_t word[4];
  if (!hive.Read(Hive::BinToFileOffset(offset), word, sizeof word, true)) return false;
  const int32_t stored = static_cast<int32_t>(Le32(word));
  if (stored >= 0) return false;  // free
  const uint32_t length = 0u - static_cast<uint32_t>(stored);
  if (length < kCellHeaderSize) return false;
  if (!hive.HoldsRange(Hive::CellToFileOffset(offset), length - kCellHeaderSize)) return false;
  size = length - kCellHeaderSize;
  return true;
}

bool ReadCell(const Hive& hive, uint64_t offset, uint32_t min_size, CellCopy& out) {
  uint32_t size = 0;
  if (!CellDataSize(hive, offset, size) || size < min_size) return false;
  out.offset_ = offset;
  out.bytes_.resize(size);
  return hive.Read(offset, out.bytes_.data(), size, false);
}

bool WriteCell(Hive& hive, const CellCopy& cell, uint32_t count) {
  if (cell.offset() == 0 || !cell.Holds(0, count)) return false;
  return hive.Write(cell.offset(), cell.data(), count, false);
}

}  // namespace registry
