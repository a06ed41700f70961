#include "fileobj/xattr_stream.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "fileobj/backup_record.h"
#include "fileobj/backup_support.h"
#include "fileobj/file_error.h"
#include "framework/endian.h"

namespace {

constexpr uint64_t kTagXAttrRead = 0x5d0c9e1a7b3f2468ULL;
constexpr uint64_t kTagXAttrWrite = 0xf1e2a3b4c5d60718ULL;
constexpr uint64_t kTagXAttrSetSize = 0x19c8a7e6f5d4b3a2ULL;
constexpr uint64_t kTagListSize = 0x62b1d0c9f8e7a6b5ULL;
constexpr uint64_t kTagListChanged = 0xa4f3e2d1c0b9a897ULL;
constexpr uint64_t kTagRecordShort = 0x3e7d6c5b4a392817ULL;
constexpr uint64_t kTagRecordName = 0xc8b7a6958473625fULL;
constexpr uint64_t kTagRecordValueSize = 0x7160f5e4d3c2b1a0ULL;
constexpr uint64_t kTagRecordValueShort = 0x0f1e2d3c4b5a6978ULL;
constexpr uint64_t kTagNoTarget = 0x8796a5b4c3d2e1f0ULL;

// Record layout.
constexpr size_t kRecordSizeOffset = 2;
constexpr size_t kRecordNameOffset = 10;
// The first read of a record takes its length, its size and the first byte of its name.
constexpr size_t kRecordFirstRead = kRecordNameOffset + 1;
// The shortest name: one byte and its NUL.
constexpr size_t kMinNameLength = 2;

constexpr uint64_t kMissingValue = 0xFFFFFFFFFFFFFFFFULL;

Common::Error SystemError(uint64_t tag, uint32_t code, FileErrorMessage message, int error_number) {
  Common::Error error = MakeFileError(tag, code, message);
  error.SetErrnoCause(error_number);
  return error;
}

Common::Error Corrupt(uint64_t tag) { return MakeFileError(tag, FileErrCorrupt, FileMsgCorrupt); }

// Collects what is written into it, up to a capacity fixed at construction.
class ValueBuffer final : public o_file {
 public:
  explicit ValueBuffer(size_t capacity) : capacity_(capacity) { bytes_.reserve(capacity); }

  void Write(const void* buffer, uint32_t size, uint32_t& count) override {
    const size_t room = capacity_ - bytes_.size();
    count = size <= room ? size : static_cast<uint32_t>(room);
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), from, from + count);
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  size_t capacity_;
  std::vector<uint8_t> bytes_;
};

// Reads the `length` bytes of a record's name, whose first byte came with the record's head.
Common::Error ReadName(i_file& input, uint8_t first, size_t length, std::string& name) {
  std::vector<uint8_t> bytes(length);
  bytes[0] = first;
  if (length > 1) {
    ReadExact(input, bytes.data() + 1, static_cast<uint32_t>(length - 1));
    if (input.failed()) {
      Common::Error error = TakeError(input);
      return error.Code() == FileErrEndOfFile ? Corrupt(kTagRecordShort) : error;
    }
  }
  // The NUL ends the name and nothing before it may be one: the name must be what was stored.
  if (bytes[length - 1] != 0 || std::memchr(bytes.data(), 0, length - 1) != nullptr) {
    return Corrupt(kTagRecordName);
  }
  name.assign(reinterpret_cast<const char*>(bytes.data()), length - 1);
  return Common::Error::kSuccess;
}

// Gathers the `size` bytes of a value and sets it in one write.
Common::Error RestoreValue(i_file& input, o_file& output, uint64_t size,
                           file_backup_callback* callback) {
  ValueBuffer value(static_cast<size_t>(size));
  Common::Error error = CopyStreamData(&input, &value, size, callback);
  if (error.Code() != 0) return error;
  if (value.Bytes().size() != size) return Corrupt(kTagRecordValueShort);
  WriteExact(output, value.Bytes().data(), static_cast<uint32_t>(size));
  if (output.failed()) return TakeError(output);
  return Common::Error::kSuccess;
}

}  // namespace

// XAttrStream

XAttrStream::XAttrStream(std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {
  const ssize_t size = lgetxattr(path_.c_str(), name_.c_str(), nullptr, 0);
  value_size_ = size < 0 ? kMissingValue : static_cast<uint64_t>(size);
}

void XAttrStream::Read(void* buffer, uint32_t size, uint32_t& count) {
  count = 0;
  // A size of 0 would make the call report the value's size instead of copying it.
  if (position_ != 0 || size == 0) return;
  const ssize_t got = lgetxattr(path_.c_str(), name_.c_str(), buffer, size);
  if (got < 0) {
    SetError(SystemError(kTagXAttrRead, FileErrRead, FileMsgRead, errno));
    return;
  }
  count = static_cast<uint32_t>(got);
  position_ += count;
}

void XAttrStream::Write(const void* buffer, uint32_t size, uint32_t& count) {
  count = 0;
  if (lsetxattr(path_.c_str(), name_.c_str(), buffer, size, 0) != 0) {
    SetError(SystemError(kTagXAttrWrite, FileErrNotSupported, FileMsgNotSupported, errno));
    return;
  }
  count = size;
  position_ += size;
}

uint64_t XAttrStream::GetSize() { return value_size_; }

uint64_t XAttrStream::SeekSet(int64_t offset) {
  position_ = static_cast<uint64_t>(offset);
  return position_;
}

uint64_t XAttrStream::SeekCur(int64_t offset) {
  position_ += static_cast<uint64_t>(offset);
  return position_;
}

uint64_t XAttrStream::SeekEnd(int64_t offset) {
  position_ = value_size_ + static_cast<uint64_t>(offset);
  return position_;
}

void XAttrStream::SetSize(uint64_t /*size*/) {
  SetError(MakeFileError(kTagXAttrSetSize, FileErrNotSupported, FileMsgNotSupported));
}

// Names and records

Common::Error ListXAttrs(const std::string& path, std::vector<std::string>& names) {
  const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size < 0) {
    return SystemError(kTagListSize, FileErrNotSupported, FileMsgNotSupported, errno);
  }
  std::vector<char> list(static_cast<size_t>(size));
  const ssize_t again = llistxattr(path.c_str(), list.data(), list.size());
  if (again != size) {
    // Attributes were added or removed in between (ERANGE when the list grew).
    return SystemError(kTagListChanged, FileErrNotSupported, FileMsgNotSupported,
                       again < 0 ? errno : ERANGE);
  }
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != '\0') continue;
    names.emplace_back(list.data() + start, i - start);
    start = i + 1;
  }
  // The system ends every name with a NUL; a last name without one is kept as it stands.
  if (start < list.size()) names.emplace_back(list.data() + start, list.size() - start);
  return Common::Error::kSuccess;
}

std::vector<uint8_t> XAttrRecordHead(const std::string& name, uint64_t value_size) {
  if (name.size() + 1 > 0xFFFF) return {};
  std::vector<uint8_t> head(kRecordNameOffset + name.size() + 1, 0);
  endian::Write16le(head.data(), static_cast<uint16_t>(name.size() + 1));
  endian::Write64le(head.data() + kRecordSizeOffset, value_size);
  std::memcpy(head.data() + kRecordNameOffset, name.data(), name.size());
  return head;
}

XAttrTarget::~XAttrTarget() = default;

Common::Error RestoreXAttrRecords(i_file& input, XAttrTarget& target,
                                  file_backup_callback* callback) {
  for (;;) {
    uint8_t head[kRecordFirstRead];
    const uint32_t count = ReadSome(input, head, sizeof(head));
    if (input.failed()) return TakeError(input);
    if (count == 0) return Common::Error::kSuccess;
    if (count < sizeof(head)) return Corrupt(kTagRecordShort);
    const size_t name_length = endian::Read16le(head);
    const uint64_t value_size = endian::Read64le(head + kRecordSizeOffset);
    if (name_length < kMinNameLength) return Corrupt(kTagRecordName);
    std::string name;
    Common::Error error = ReadName(input, head[kRecordNameOffset], name_length, name);
    if (error.Code() != 0) return error;
    if (value_size > kMaxXAttrValueSize) return Corrupt(kTagRecordValueSize);

    std::unique_ptr<o_file> output = target.OpenValue(name, error);
    if (!output) {
      return error.Code() != 0 ? error : MakeFileError(kTagNoTarget, FileErrRead, FileMsgRead);
    }
    error = RestoreValue(input, *output, value_size, callback);
    if (error.Code() != 0) return error;
  }
}
