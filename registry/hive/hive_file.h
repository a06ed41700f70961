#pragma once
// Part of the hive layer's public surface: the byte store under a hive. In the library it is a hive
// file opened through the directory and file interfaces; tests and the fuzzer put a hive's bytes
// in memory. The hive reads it whole when it opens and writes it back when it closes.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/export.h"
#include "framework/string.h"

class ri_dir;
class rio_dir;

namespace registry {

class HALVANE_EXPORT HiveFile {
 public:
  virtual ~HiveFile();
  // Exact transfers at a byte position of the file; false when the store reports a failure or the
  // transfer comes short. They never throw.
  virtual bool ReadAt(uint64_t position, void* buffer, uint32_t count) = 0;
  virtual bool WriteAt(uint64_t position, const void* buffer, uint32_t count) = 0;
  // The size in bytes; false when it cannot be had.
  virtual bool GetSize(uint64_t& size) = 0;
  virtual bool SetSize(uint64_t size) = 0;
  // Makes what was written durable.
  virtual bool Flush() = 0;
};

// Opens the named file of a directory: read-only through `OpenFile`, read-write through
// `OpenFileRW`, never shared, never created. Null when the directory or the file cannot be opened.
// The read-only one is host-visible, like the byte store, for tools that walk a hive
// (hive_walker.h).
HALVANE_EXPORT std::unique_ptr<HiveFile> OpenHiveFile(ri_dir* directory, const WString& name);
std::unique_ptr<HiveFile> OpenHiveFileRW(rio_dir* directory, const WString& name);

// A hive file held in memory, for tests and the fuzzer. The bytes are shared with the caller, who
// sees them after the hive is closed. `writes_before_failure` (unless negative) lets that many
// writes succeed and fails every later one, as a full disk would.
class MemoryHiveFile : public HiveFile {
 public:
  explicit MemoryHiveFile(std::shared_ptr<std::vector<uint8_t>> bytes,
                          int writes_before_failure = -1);
  ~MemoryHiveFile() override;

  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override;
  bool WriteAt(uint64_t position, const void* buffer, uint32_t count) override;
  bool GetSize(uint64_t& size) override;
  bool SetSize(uint64_t size) override;
  bool Flush() override;

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  int writes_left_;
};

}  // namespace registry
