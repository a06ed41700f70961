// Cells of the hive: allocation in bins held in memory, taking back the file's last bin when this
// library made it, and freeing.
//
// Allocation is a bump of one offset. To keep the writer simple and more likely to be correct, freed
// cells are never handed out again, neither in the file nor in the pending bins.
#include <cstring>

#include "framework/endian.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_format.h"

namespace registry {

using namespace registry_format;

namespace {

// A bin of this library's making carries this marker where other writers keep a time stamp; the
// four bytes before it hold the bin's next-free offset.
constexpr char kOwnBinMarker[4] = {'s', 'm', 'b', 'a'};

// Every bin a hive may hold must stay addressable by cell offsets.
constexpr uint64_t kMaxBinEnd = kMaxCellOffset;

void WriteFreeCell(uint8_t* bin, uint32_t at, uint32_t length) {
  endian::Write32le(bin + at, length);
}

// Whether a cell of `data_size` data bytes placed at `at` ends at or before the fill limit, which
// also keeps it inside a one-page bin.
bool FitsBelowFillLimit(uint32_t at, uint32_t data_size) {
  return uint64_t{at} + data_size + kCellHeaderSize <= kBinFillLimit;
}

}  // namespace

std::unique_ptr<Hive::Bin> Hive::CreateBin(uint32_t pages) const {
  const uint64_t size = uint64_t{pages} * kPageSize;
  const uint64_t offset = pending_.empty()
                              ? DataEnd(true) - kBaseBlockSize
                              : uint64_t{pending_.back()->offset} + pending_.back()->size;
  if (pages == 0 || !RangeFits(offset, size, kMaxBinEnd)) return nullptr;
  auto bin = std::make_unique<Bin>();
  bin->offset = static_cast<uint32_t>(offset);
  bin->size = static_cast<uint32_t>(size);
  bin->bytes.reset(new (std::nothrow) uint8_t[size]);
  if (bin->bytes == nullptr) return nullptr;
  uint8_t* b = bin->bytes.get();
  std::memset(b, 0xFF, size);
  std::memcpy(b, "hbin", 4);
  endian::Write32le(b + kBinOffset, bin->offset);
  endian::Write32le(b + kBinSize, bin->size);
  endian::Write32le(b + kBinNextFree, kBinHeaderSize);
  std::memcpy(b + kBinMarker, kOwnBinMarker, 4);
  endian::Write32le(b + kBinSizeAgain, bin->size);
  WriteFreeCell(b, kBinHeaderSize, bin->size - kBinHeaderSize);
  return bin;
}

// Takes the file's last page back into memory when it is a one-page bin that this library wrote and
// that still has untouched room below the fill limit for a cell of `data_size` bytes. Cells handed
// out but never written (their data still 0xFF) are stepped over; the rest of the bin must be the
// one free cell we left there.
std::unique_ptr<Hive::Bin> Hive::TakeOverLastBin(uint32_t data_size) {
  const uint64_t end = DataEnd(true);
  if (end < kBaseBlockSize + kPageSize) return nullptr;
  auto bin = std::make_unique<Bin>();
  bin->bytes.reset(new (std::nothrow) uint8_t[kPageSize]);
  if (bin->bytes == nullptr) return nullptr;
  uint8_t* b = bin->bytes.get();
  std::memcpy(b, image_.data() + (end - kPageSize), kPageSize);
  if (std::memcmp(b, "hbin", 4) != 0 || endian::Read32le(b + kBinSize) != kPageSize ||
      endian::Read32le(b + kBinOffset) != end - kPageSize - kBaseBlockSize ||
      std::memcmp(b + kBinMarker, kOwnBinMarker, 4) != 0) {
    return nullptr;
  }
  uint32_t at = endian::Read32le(b + kBinNextFree);
  if (at < kBinHeaderSize) return nullptr;
  // Each step needs the size word and the first data word of the cell at `at`.
  while (at <= kBinFillLimit && RangeFits(at, 8, kPageSize)) {
    const int32_t size = static_cast<int32_t>(endian::Read32le(b + at));
    if (size >= 0 || endian::Read32le(b + at + 4) != 0xFFFFFFFFu) break;
    const uint32_t length = 0u - static_cast<uint32_t>(size);
    if (length < 8 || length % 8 != 0 || !RangeFits(at, length, kPageSize)) return nullptr;
    at += length;
  }
  if (!FitsBelowFillLimit(at, data_size) || !RangeFits(at, 8, kPageSize)) return nullptr;
  if (endian::Read32le(b + at) != kPageSize - at || endian::Read32le(b + at + 4) != 0xFFFFFFFFu) return nullptr;
  bin->offset = endian::Read32le(b + kBinOffset);
  bin->size = kPageSize;
  next_free_ = at;
  took_over_ = true;
  return bin;
}

Hive::Bin* Hive::AddBin(uint32_t pages, uint32_t data_size) {
  std::unique_ptr<Bin> bin;
  if (pages <= 1 && pending_.empty()) bin = TakeOverLastBin(data_size);
  if (bin == nullptr) {
    bin = CreateBin(pages);
    if (bin == nullptr) return nullptr;
    next_free_ = kBinHeaderSize;
  }
  pending_.push_back(std::move(bin));
  return pending_.back().get();
}

uint8_t* Hive::AllocateCell(uint32_t data_size, uint64_t& cell_offset) {
  cell_offset = 0;
  if (file_ == nullptr) return nullptr;
  // The data, the size word, rounded up to whole 8-byte units.
  const uint64_t length = (uint64_t{data_size} + 11) & ~uint64_t{7};
  Bin* bin = nullptr;
  if (!pending_.empty() && FitsBelowFillLimit(next_free_, data_size)) {
    bin = pending_.back().get();
  } else {
    const uint64_t pages = (uint64_t{data_size} + 0x1023) >> 12;
    if (pages * kPageSize > kMaxBinEnd) return nullptr;
    bin = AddBin(static_cast<uint32_t>(pages), data_size);
    if (bin == nullptr) return nullptr;
  }
  uint8_t* b = bin->bytes.get();
  const uint32_t at = next_free_;
  endian::Write32le(b + at, 0u - static_cast<uint32_t>(length));
  next_free_ = static_cast<uint32_t>(at + length);
  if (bin->size - next_free_ > 7) WriteFreeCell(b, next_free_, bin->size - next_free_);
  endian::Write32le(b + kBinNextFree, next_free_);
  cell_offset = uint64_t{bin->offset} + at;
  return b + at + kCellHeaderSize;
}

bool Hive::FreeCell(uint64_t cell_offset) {
  if (cell_offset > kMaxCellOffset) return false;
  const uint64_t size_word = BinToFileOffset(cell_offset);
  uint8_t raw[4];
  if (!Read(size_word, raw, sizeof raw, true)) return false;
  const int32_t size = static_cast<int32_t>(endian::Read32le(raw));
  if (size > 0) return false;
  endian::Write32le(raw, 0u - static_cast<uint32_t>(size));
  return Write(size_word, raw, sizeof raw, true);
}

}  // namespace registry
