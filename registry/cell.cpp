#include "registry/cell.h"

#include <algorithm>
#include <cstring>

#include "registry/hive.h"

namespace registry {

using namespace registry_format;

namespace {

// Most cells (key nodes, values, lists) are short: the size word and this many bytes after it are
// read in one transfer, and only a longer cell needs a second one.
constexpr uint32_t kFirstRead = 124;

// Checks a cell's size word: allocated, at least a size word long, and its data inside the hive.
bool CheckSizeWord(const Hive& hive, uint64_t offset, const uint8_t* word, uint32_t& size) {
  const int32_t stored = static_cast<int32_t>(Le32(word));
  if (stored >= 0) return false;  // free
  const uint32_t length = 0u - static_cast<uint32_t>(stored);
  if (length < kCellHeaderSize) return false;
  if (!hive.HoldsRange(Hive::CellToFileOffset(offset), length - kCellHeaderSize)) return false;
  size = length - kCellHeaderSize;
  return true;
}

bool NamesACell(uint64_t offset) { return offset != 0 && offset < kNoCell && offset <= kMaxCellOffset; }

}  // namespace

bool CellDataSize(const Hive& hive, uint64_t offset, uint32_t& size) {
  size = 0;
  if (!NamesACell(offset)) return false;
  uint8_t word[4];
  if (!hive.Read(Hive::BinToFileOffset(offset), word, sizeof word, true)) return false;
  return CheckSizeWord(hive, offset, word, size);
}

bool ReadCell(const Hive& hive, uint64_t offset, uint32_t min_size, CellCopy& out) {
  if (!NamesACell(offset)) return false;
  uint8_t head[kCellHeaderSize + kFirstRead];
  const uint64_t position = Hive::BinToFileOffset(offset);
  uint32_t ahead = hive.HoldsRange(position, sizeof head) ? kFirstRead : 0;
  if (!hive.Read(position, head, kCellHeaderSize + ahead, true)) return false;
  uint32_t size = 0;
  if (!CheckSizeWord(hive, offset, head, size) || size < min_size) return false;
  out.offset_ = offset;
  out.bytes_.resize(size);
  ahead = std::min(ahead, size);
  if (ahead != 0) std::memcpy(out.bytes_.data(), head + kCellHeaderSize, ahead);
  return hive.Read(offset + ahead, out.bytes_.data() + ahead, size - ahead, false);
}

bool WriteCell(Hive& hive, const CellCopy& cell, uint32_t count) {
  if (cell.offset() == 0 || !cell.Holds(0, count)) return false;
  return hive.Write(cell.offset(), cell.data(), count, false);
}

}  // namespace registry
