#pragma once
// Private to the hive layer (registry/hive/). One open Windows registry hive file ("regf"): its
// base block, byte ranges addressed by cell offset, new cells in bins held in memory, and the
// write-back of changes and new bins at close.
//
// The file is read into memory once, when it is opened, and every read is served from that image.
// Changes go to the image (existing cells are changed in place there) and new cells go into bins
// held in memory; the file itself is written only when the hive is closed: the changed ranges,
// then the new bins, then the base block that counts them, then a flush. A failure before the close
// leaves the file as it was. Freed space is never handed out again, the file grows only at its end
// by whole bins, and no log file or sequence-number protocol is used.
//
// A hive reports failure by false, null or a root offset of 0; it never throws and keeps no error
// beyond the reason a file could not be opened. It is used from one thread at a time.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "registry/hive/hive_types.h"

class file_reg;

namespace registry {

class HiveFile;
class SubkeyLookupCache;

class Hive {
 public:
  // Takes the file, validates its base block and reads the file into memory. `root_offset` is set
  // to 0 first and to the base block's root cell offset when the file is a valid hive; a hive whose
  // root offset came back 0 is not valid and its owner closes and deletes it. A read-write hive's
  // file is resized to the length that its base block gives (plus the base block).
  Hive(std::unique_ptr<HiveFile> file, uint64_t& root_offset, bool read_only);
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  // Copies `count` bytes of the hive into `buffer`. With `raw` false `offset` is a cell offset and
  // the range starts at that cell's data; with `raw` true it is a file position (base block, bin
  // headers, cell size words). The range must lie in the file's data or inside one pending bin.
  bool Read(uint64_t offset, void* buffer, uint32_t count, bool raw) const;
  // The reverse, into the image. A read-only hive keeps the file's bytes untouched and reports
  // true.
  bool Write(uint64_t offset, const void* buffer, uint32_t count, bool raw);
  // The bytes at file positions [position, position + length) in memory, when they lie in the
  // file's data or inside one pending bin; null otherwise. They stay valid, and show later writes,
  // until the hive is closed.
  const uint8_t* View(uint64_t position, uint64_t length) const;

  // A new allocated cell of at least `data_size` data bytes in a pending bin. Returns its data in
  // memory, valid until the hive is closed, and its cell offset; null and offset 0 when no bin can
  // be had. The caller fills the data through the pointer; no write is needed.
  uint8_t* AllocateCell(uint32_t data_size, uint64_t& cell_offset);
  // Marks an allocated cell free; false for a cell that is already free or cannot be written.
  bool FreeCell(uint64_t cell_offset);

  uint32_t GetMinor() const { return minor_; }
  bool IsValid() const { return file_ != nullptr; }
  bool IsReadOnly() const { return read_only_; }
  // Why the file did not open; kNone for a valid hive.
  HiveOpenError open_error() const { return open_error_; }

  // True when the file positions [position, position + length) hold hive data, in the file or in
  // one pending bin. Callers use it to check lengths read from cells before they size buffers.
  bool HoldsRange(uint64_t position, uint64_t length) const;
  // The bytes of hive data after the base block, in the file and in the pending bins: no data that
  // cells hold, however they are split, is longer.
  uint64_t DataSize() const;

  // The indexes of large subkey lists that the subkey lookup keeps (subkey_index.h) while the hive
  // is open; null until it makes the first.
  std::unique_ptr<SubkeyLookupCache>& subkey_lookup_cache() const { return subkey_lookup_cache_; }

  // For a read-write hive: writes the changed ranges of the file's data, then the pending bins and
  // makes them durable, then the base block that counts them (length, time stamp, checksum), then
  // makes the file durable. False when any write failed; nothing later is written after a failed
  // step. The file is released either way.
  bool Close();

  // A cell offset gives the file position of the cell's data; a bin offset that of the bin (and a
  // cell offset that of the cell's size word).
  static uint64_t CellToFileOffset(uint64_t cell_offset) { return cell_offset + 4100; }
  static uint64_t BinToFileOffset(uint64_t bin_offset) { return bin_offset + 4096; }

  // The checksum of a base block: the XOR of its first 127 little-endian words, with 0xFFFFFFFF
  // stored as 0xFFFFFFFE and 0 as 1.
  static uint32_t HiveChecksum(const uint8_t* base_block);

 private:
  struct Bin {
    uint32_t offset;  // from the start of the first bin
    uint32_t size;    // whole pages
    std::unique_ptr<uint8_t[]> bytes;
  };
  struct Range {
    uint64_t start;
    uint64_t end;
  };

  HiveOpenError Validate(uint64_t& root_offset);
  HiveOpenError Load(uint64_t size);
  uint64_t DataEnd(bool full) const;
  // The pending bin that holds [position, position + count) whole, or null.
  const Bin* FindPending(uint64_t position, uint64_t count) const;
  void MarkChanged(uint64_t position, uint64_t count);
  // A new pending bin for a cell of `data_size` bytes: the file's last bin taken back when the cell
  // fits there, otherwise a new bin of `pages` pages.
  Bin* AddBin(uint32_t pages, uint32_t data_size);
  std::unique_ptr<Bin> CreateBin(uint32_t pages) const;
  std::unique_ptr<Bin> TakeOverLastBin(uint32_t data_size);
  bool Flush();
  bool WriteChanges();
  bool WriteBins();
  bool WriteBaseBlock();

  std::unique_ptr<HiveFile> file_;
  uint32_t minor_ = 0;
  bool read_only_;
  bool took_over_ = false;
  HiveOpenError open_error_ = HiveOpenError::kNone;
  // The file's bytes as read at the open (for a read-write hive, after the resize); nothing but
  // this hive changes the file until the close. It never grows, so views into it stay valid.
  class Image {
   public:
    // Room for `size` bytes, left unset: the load fills it whole. False when memory is short.
    bool Allocate(uint64_t size) {
      if (size > SIZE_MAX) return false;
      bytes_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
      size_ = bytes_ != nullptr ? size : 0;
      return bytes_ != nullptr;
    }
    void Release() {
      bytes_.reset();
      size_ = 0;
    }
    uint8_t* data() const { return bytes_.get(); }
    uint64_t size() const { return size_; }

   private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint64_t size_ = 0;
  };
  Image image_;
  // Ranges of the image changed since the open, written back once each at the close.
  std::vector<Range> changed_;
  // In file order, each starting where the one before ends; found by binary search.
  std::vector<std::unique_ptr<Bin>> pending_;
  uint32_t next_free_ = 0;  // within the last pending bin
  mutable std::unique_ptr<SubkeyLookupCache> subkey_lookup_cache_;
};

// The hive under a key handle, for the layer's own code and its tests.
Hive* HiveOf(const file_reg& key);

}  // namespace registry
