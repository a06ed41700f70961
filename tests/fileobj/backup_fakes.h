#pragma once
// The sender's side of the backup and restore requests, in memory: a writer that keeps every stream
// it was given, a source that hands out byte strings as streams, a callback that records and
// cancels, and a directory that creates its entries in memory. Shared by the tests and the fuzz
// target of the restore, so it uses nothing of the test framework.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileobj/backup_stream.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"

namespace halvane_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Blocks whose payload starts a few bytes into their buffer, so that a copier that ignores the
// offset is seen.
class MemoryBlockFactory final : public file_backup_raw_data_factory {
 public:
  static constexpr uint32_t kPayloadOffset = 3;

  struct Block final : raw_data {
    explicit Block(uint32_t size) : storage(size + kPayloadOffset, 0xEE) {
      buffer = storage.data();
      length = size;
      offset = kPayloadOffset;
    }
    Bytes storage;
  };

  raw_data* Create(uint32_t size) override {
    if (fail_create_) return nullptr;
    ++created_;
    return new Block(size);
  }
  void Release(std::unique_ptr<raw_data> block) override {
    ++released_;
    block.reset();
  }

  void set_fail_create(bool fail) { fail_create_ = fail; }
  int created() const { return created_; }
  int released() const { return released_; }

 private:
  bool fail_create_ = false;
  int created_ = 0;
  int released_ = 0;
};

// What a writer received for one stream.
struct WrittenStream {
  uint32_t type = 0;
  Bytes bytes;
  std::vector<uint32_t> blocks;  // the length of each block, in order
};

class MemoryBackupWriter;

class MemoryBackupStream final : public file_backup_stream {
 public:
  MemoryBackupStream(MemoryBackupWriter& writer, uint32_t type)
      : file_backup_stream(factory_), writer_(writer) {
    stream_.type = type;
  }
  ~MemoryBackupStream() override;

  void Write(std::unique_ptr<file_backup_raw_data_factory::raw_data> block) override;

  MemoryBlockFactory& factory() { return factory_; }

 private:
  MemoryBlockFactory factory_;
  MemoryBackupWriter& writer_;
  WrittenStream stream_;
};

// Keeps the streams in the order they were closed. Can refuse a stream type, or fail a stream's
// write after a number of blocks.
class MemoryBackupWriter final : public file_backup_writer {
 public:
  file_backup_stream* CreateStream(uint32_t type) override {
    if (type == refused_type_) {
      SetError(MakeFileError(0x11, FileErrWrite, FileMsgWrite));
      return nullptr;
    }
    ++open_;
    return new MemoryBackupStream(*this, type);
  }

  void Closed(WrittenStream stream) {
    --open_;
    streams_.push_back(std::move(stream));
  }

  const std::vector<WrittenStream>& streams() const { return streams_; }
  std::vector<uint32_t> types() const {
    std::vector<uint32_t> out;
    for (const WrittenStream& s : streams_) out.push_back(s.type);
    return out;
  }
  const WrittenStream* Find(uint32_t type) const {
    for (const WrittenStream& s : streams_) {
      if (s.type == type) return &s;
    }
    return nullptr;
  }
  int open() const { return open_; }
  void set_refused_type(uint32_t type) { refused_type_ = type; }
  // The stream's Write fails once this many blocks were taken in all.
  void set_fail_after_blocks(int blocks) { fail_after_blocks_ = blocks; }
  int& blocks_taken() { return blocks_taken_; }
  int fail_after_blocks() const { return fail_after_blocks_; }

 private:
  std::vector<WrittenStream> streams_;
  uint32_t refused_type_ = 0;
  int open_ = 0;
  int fail_after_blocks_ = -1;
  int blocks_taken_ = 0;
};

inline MemoryBackupStream::~MemoryBackupStream() { writer_.Closed(std::move(stream_)); }

inline void MemoryBackupStream::Write(
    std::unique_ptr<file_backup_raw_data_factory::raw_data> block) {
  if (writer_.fail_after_blocks() >= 0 && writer_.blocks_taken() >= writer_.fail_after_blocks()) {
    SetError(MakeFileError(0x12, FileErrDiskFull, FileMsgDiskFull));
    return;
  }
  ++writer_.blocks_taken();
  const uint8_t* payload = block->buffer + block->offset;
  stream_.bytes.insert(stream_.bytes.end(), payload, payload + block->length);
  stream_.blocks.push_back(block->length);
}

// An input stream over bytes. Reads hand out at most `piece` bytes each (a short read still means
// the end only when nothing is left, as the interface says), and an error can be raised once a
// number of bytes were read.
class MemoryInput final : public i_file {
 public:
  explicit MemoryInput(Bytes bytes) : bytes_(std::move(bytes)) {}

  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    count = 0;
    if (failed()) return;
    if (fail_at_ >= 0 && position_ >= static_cast<size_t>(fail_at_)) {
      SetError(MakeFileError(0x13, FileErrRead, FileMsgRead));
      return;
    }
    const size_t left = bytes_.size() - position_;
    count = static_cast<uint32_t>(std::min<size_t>(size, left));
    if (count != 0) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    ++reads_;
  }

  void set_fail_at(long offset) { fail_at_ = offset; }
  size_t position() const { return position_; }
  int reads() const { return reads_; }

 private:
  Bytes bytes_;
  size_t position_ = 0;
  long fail_at_ = -1;
  int reads_ = 0;
};

// Hands out its streams in order.
class MemorySource final : public file_restore_source {
 public:
  MemorySource() = default;
  explicit MemorySource(std::vector<std::pair<uint8_t, Bytes>> streams)
      : streams_(std::move(streams)) {}

  void Add(uint8_t type, Bytes bytes) { streams_.emplace_back(type, std::move(bytes)); }

  i_file* NextStream(uint8_t* type) override {
    if (next_ >= streams_.size()) return nullptr;
    *type = streams_[next_].first;
    return new MemoryInput(streams_[next_++].second);
  }

  size_t handed_out() const { return next_; }

 private:
  std::vector<std::pair<uint8_t, Bytes>> streams_;
  size_t next_ = 0;
};

// Records progress and questions; cancels once IsCanceled was asked `cancel_after` times.
class RecordingCallback final : public file_backup_callback {
 public:
  void Progress(uint64_t bytes) override { progress.push_back(bytes); }
  bool IsCanceled() override {
    ++polls;
    return cancel_after >= 0 && polls > cancel_after;
  }
  uint32_t Ask(uint32_t kind, const char16_t* text) override {
    asked.emplace_back(kind, text != nullptr ? std::u16string(text) : u"(null)");
    return answer;
  }

  std::vector<uint64_t> progress;
  std::vector<std::pair<uint32_t, std::u16string>> asked;
  int polls = 0;
  int cancel_after = -1;
  uint32_t answer = 0;
};

// The times that "SFTM" set on a memory file; they outlive the file.
struct FileTimes {
  bool set = false;
  RequestSetFileTimes request;
  int flushes = 0;
};

// A file in memory. Writes beyond `limit` bytes fail, so that a stream claiming a huge offset
// costs nothing; the bytes between written ranges read as zeros. Without `times` it knows no
// request.
class MemoryFile final : public ro_file {
 public:
  MemoryFile(std::shared_ptr<Bytes> content, uint64_t limit,
             std::shared_ptr<FileTimes> times = nullptr)
      : content_(std::move(content)), limit_(limit), times_(std::move(times)) {}

  void Write(const void* buffer, uint32_t size, uint32_t& count) override {
    count = 0;
    if (failed()) return;
    if (position_ > limit_ || size > limit_ - position_) {
      SetError(MakeFileError(0x14, FileErrDiskFull, FileMsgDiskFull));
      return;
    }
    const size_t end = static_cast<size_t>(position_) + size;
    if (content_->size() < end) content_->resize(end, 0);
    if (size != 0) std::memcpy(content_->data() + position_, buffer, size);
    position_ = end;
    count = size;
  }
  void SetSize(uint64_t size) override {
    if (size > limit_) {
      SetError(MakeFileError(0x15, FileErrDiskFull, FileMsgDiskFull));
      return;
    }
    content_->resize(static_cast<size_t>(size));
  }
  uint64_t SeekSet(int64_t offset) override { return Move(offset, 0); }
  uint64_t SeekCur(int64_t offset) override { return Move(offset, position_); }
  uint64_t SeekEnd(int64_t offset) override { return Move(offset, content_->size()); }
  void Flush() override {
    if (times_) ++times_->flushes;
  }
  void Control(RequestBlock* request) override {
    if (request != nullptr && request->tag == kRequestSetFileTimes && times_) {
      times_->request = *RequestAs<RequestSetFileTimes>(request);
      times_->set = true;
      return;
    }
    file_object::Control(request);
  }

 private:
  uint64_t Move(int64_t offset, uint64_t from) {
    const bool before_start = offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > from;
    const bool beyond_limit =
        offset > 0 && (static_cast<uint64_t>(offset) > limit_ || from > limit_ - offset);
    if (before_start || beyond_limit) {
      SetError(MakeFileError(0x16, FileErrSeek, FileMsgSeek));
      return 0;
    }
    position_ = from + static_cast<uint64_t>(offset);
    return position_;
  }

  std::shared_ptr<Bytes> content_;
  uint64_t limit_;
  std::shared_ptr<FileTimes> times_;
  uint64_t position_ = 0;
};

// An entry of the memory directory.
struct MemoryEntry {
  uint32_t kind = 0;  // EntryType
  uint32_t mode = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t uid = 0xFFFFFFFF;
  uint32_t gid = 0xFFFFFFFF;
  uint32_t attributes = 0xFFFFFFFF;
  std::u16string target;
  std::shared_ptr<Bytes> content = std::make_shared<Bytes>();
  std::shared_ptr<FileTimes> file_times = std::make_shared<FileTimes>();
  int64_t mtime = 0;
  int64_t atime = 0;
  bool has_times = false;
};

// A directory whose entries live in memory. Every call is logged by name; a call can be made to
// fail with a chosen code. Answers "GSYP" with `path` when one is set and "STME" for its entries.
class MemoryDir final : public ro_dir {
 public:
  static constexpr uint64_t kFileLimit = 4u << 20;

  ro_file* OpenFileForWrite(const char16_t* name, bool /*shared*/) override {
    if (Fails("OpenFileForWrite")) return nullptr;
    auto it = entries_.find(name);
    if (it == entries_.end()) return Fail(FileErrNotFound, FileMsgNotFound), nullptr;
    ClearError();
    return NewFile(it->second);
  }
  void Unlink(const char16_t* name) override {
    if (Fails("Unlink")) return;
    if (entries_.erase(name) == 0) return Fail(FileErrNotFound, FileMsgNotFound);
    ClearError();
  }
  void Rename(const char16_t*, const char16_t*) override { Fail(FileErrRename, FileMsgRename); }
  void MakeDir(const char16_t* name, const FileAttributes*) override {
    if (Fails("MakeDir")) return;
    if (entries_.count(name) != 0) return Fail(FileErrExists, FileMsgExists);
    entries_[name].kind = EntryTypeDirectory;
    ClearError();
  }
  void RemoveDir(const char16_t* name) override {
    if (Fails("RemoveDir")) return;
    entries_.erase(name);
    ClearError();
  }
  using o_dir::SetAttributes;
  void SetAttributes(const char16_t* name, uint32_t attributes) override {
    if (Fails("SetAttributes")) return;
    if (!support_attributes_) return o_dir::SetAttributes(name, attributes);
    if (MemoryEntry* entry = Entry(name)) entry->attributes = attributes;
  }
  void Chmod(const char16_t* name, uint32_t mode) override {
    if (Fails("Chmod")) return;
    if (MemoryEntry* e = Entry(name)) e->mode = mode;
  }
  void Chown(const char16_t* name, uint32_t uid, uint32_t gid) override {
    if (Fails("Chown")) return;
    if (MemoryEntry* e = Entry(name)) {
      e->uid = uid;
      e->gid = gid;
    }
  }
  void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                uint32_t minor) override {
    if (Fails("MakeNode")) return;
    if (entries_.count(name) != 0) return Fail(FileErrExists, FileMsgExists);
    MemoryEntry& e = entries_[name];
    e.kind = type;
    e.mode = mode;
    e.major = major;
    e.minor = minor;
    ClearError();
  }
  void Symlink(const char16_t* name, const char16_t* target, uint32_t, uint32_t) override {
    if (Fails("Symlink")) return;
    if (entries_.count(name) != 0) return Fail(FileErrExists, FileMsgExists);
    MemoryEntry& e = entries_[name];
    e.kind = EntryTypeSymlink;
    e.target = target;
    ClearError();
  }
  void Control(RequestBlock* request) override {
    Log("Control");
    if (request != nullptr && request->tag == kRequestDevicePath && !path_.empty()) {
      RequestAs<RequestDevicePath>(request)->path = path_.c_str();
      ClearError();
      return;
    }
    if (request != nullptr && request->tag == kRequestSetTimes) {
      const RequestSetTimes& times = *RequestAs<RequestSetTimes>(request);
      MemoryEntry* e = Entry(times.name);
      if (e == nullptr || e->kind == EntryTypeSymlink) {
        return Fail(FileErrNotSupported, FileMsgNotSupported);
      }
      e->mtime = times.modification_time;
      e->atime = times.access_time;
      e->has_times = true;
      ClearError();
      return;
    }
    ro_dir::Control(request);
  }
  ro_file* CreateFileForWrite(const char16_t* name, bool, const FileAttributes*) override {
    if (Fails("CreateFileForWrite")) return nullptr;
    MemoryEntry& e = entries_[name];
    if (e.kind != EntryTypeRegular) return Fail(FileErrCreate, FileMsgCreate), nullptr;
    e.content->clear();
    ClearError();
    return NewFile(e);
  }
  ro_dir* OpenDirForWrite(const char16_t*) override {
    return Fail(FileErrOpen, FileMsgOpen), nullptr;
  }
  ro_dir* OpenParentForWrite(const char16_t**) override {
    return Fail(FileErrOpen, FileMsgOpen), nullptr;
  }

  MemoryEntry* Entry(const std::u16string& name) {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  const std::map<std::u16string, MemoryEntry>& entries() const { return entries_; }
  const std::vector<std::string>& calls() const { return calls_; }
  bool Called(const std::string& call) const {
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }
  // `call` stores an error of `code` instead of doing anything.
  void FailCall(const std::string& call, uint32_t code) { failing_[call] = code; }
  void set_path(const std::u16string& path) { path_ = path; }
  void set_support_attributes(bool support) { support_attributes_ = support; }
  // Whether the files it opens know "SFTM".
  void set_file_times(bool support) { file_times_ = support; }

 private:
  void Log(const std::string& call) { calls_.push_back(call); }
  bool Fails(const std::string& call) {
    Log(call);
    auto it = failing_.find(call);
    if (it == failing_.end()) {
      ClearError();
      return false;
    }
    SetError(Common::Error(0x17, it->second));
    return true;
  }
  void Fail(uint32_t code, FileErrorMessage message) {
    SetError(MakeFileError(0x18, code, message));
  }
  ro_file* NewFile(MemoryEntry& e) {
    return new MemoryFile(e.content, kFileLimit, file_times_ ? e.file_times : nullptr);
  }

  std::map<std::u16string, MemoryEntry> entries_;
  std::vector<std::string> calls_;
  std::map<std::string, uint32_t> failing_;
  std::u16string path_;
  bool support_attributes_ = true;
  bool file_times_ = true;
};

// Little-endian pieces for building stream contents by hand.
inline void PutU16(Bytes& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace halvane_test
