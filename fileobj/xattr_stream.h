#pragma once
// Extended attributes of a path as file objects, the listing of their names, and the records of the
// extended-attribute stream (type 7) of a backup.
//
// One record per attribute, packed, little-endian:
//    0  u16 name length N in bytes, the terminating NUL included
//    2  u64 value size S in bytes
//   10  N bytes: the name (8-bit, as the system lists it) and its NUL
//   10 + N  S bytes: the value
//
// Paths are the file system's bytes. Attributes are read and written on the path itself: a symbolic
// link is never followed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/backup_stream.h"
#include "fileobj/file.h"
#include "framework/error.h"

// One extended attribute of a path as a file. Read gives the whole value in one piece, and only at
// position 0; each Write replaces the whole value with the bytes written. The value size is taken
// once, at construction; a missing attribute has size 0xFFFFFFFFFFFFFFFF.
class XAttrStream final : public rio_file {
 public:
  XAttrStream(std::string path, std::string name);

  // At position 0 the value into `buffer` (0x40001, with the system error as cause, when it does
  // not fit or cannot be read); at any other position nothing.
  void Read(void* buffer, uint32_t size, uint32_t& count) override;
  // Sets the value to the `size` bytes (0x4000e, with the system error as cause, on failure).
  void Write(const void* buffer, uint32_t size, uint32_t& count) override;
  // The value size taken at construction.
  uint64_t GetSize() override;
  // Move the position only; nothing is read or checked.
  uint64_t SeekSet(int64_t offset) override;
  uint64_t SeekCur(int64_t offset) override;
  uint64_t SeekEnd(int64_t offset) override;
  // Not supported: 0x4000e.
  void SetSize(uint64_t size) override;

 private:
  std::string path_;
  std::string name_;
  uint64_t position_ = 0;
  uint64_t value_size_;
};

// Appends the names of the extended attributes of `path` to `names`, in the system's order.
// 0x4000e with the system error as cause when they cannot be listed.
[[nodiscard]] Common::Error ListXAttrs(const std::string& path, std::vector<std::string>& names);

// The head of the record of attribute `name` with a value of `value_size` bytes: the 10 bytes of
// length and size, then the name and its NUL. Empty when the name does not fit the record.
std::vector<uint8_t> XAttrRecordHead(const std::string& name, uint64_t value_size);

// The largest value that the system's attribute calls accept; a record stating a larger one cannot
// have come from a backup and is refused before anything is allocated for it.
constexpr uint64_t kMaxXAttrValueSize = 65536;

// Where the attributes of a restored stream go.
class XAttrTarget {
 public:
  XAttrTarget() = default;
  XAttrTarget(const XAttrTarget&) = delete;
  XAttrTarget& operator=(const XAttrTarget&) = delete;
  virtual ~XAttrTarget();
  // The file that takes the value of attribute `name` in one Write; null with `error` set when the
  // attribute cannot be set.
  virtual std::unique_ptr<o_file> OpenValue(const std::string& name, Common::Error& error) = 0;
};

// Reads the records of an extended-attribute stream to its end and sets each attribute through
// `target`: its value is gathered whole (an empty value included) and written once. A record cut
// short, with an empty name, a name without its NUL or with a NUL inside, or a value larger than
// kMaxXAttrValueSize is refused with 0x4000d. `callback` may be null.
[[nodiscard]] Common::Error RestoreXAttrRecords(i_file& input, XAttrTarget& target,
                                                file_backup_callback* callback);
