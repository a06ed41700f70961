#pragma once
// Host-style file objects that implement only the pure operations of the interfaces, so that every
// other operation answers with the interface's default. They record what the defaults call on them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"

namespace halvane_test {

// Counts the destructor calls of every object below.
inline int g_minimal_destroyed = 0;

// A file over a byte string: Read, Write, SetSize and the three seeks.
class MinimalFile : public rio_file {
 public:
  explicit MinimalFile(std::string content = std::string()) : content_(std::move(content)) {}
  ~MinimalFile() override { ++g_minimal_destroyed; }

  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    const size_t available = position_ < content_.size() ? content_.size() - position_ : 0;
    count = static_cast<uint32_t>(std::min<size_t>(size, available));
    std::memcpy(buffer, content_.data() + position_, count);
    position_ += count;
  }
  void Write(const void* buffer, uint32_t size, uint32_t& count) override {
    count = std::min(size, write_limit_);
    if (content_.size() < position_ + count) content_.resize(position_ + count);
    std::memcpy(&content_[position_], buffer, count);
    position_ += count;
  }
  void SetSize(uint64_t size) override { content_.resize(size); }
  uint64_t SeekSet(int64_t offset) override {
    ++seeks_;
    return position_ = static_cast<uint64_t>(offset);
  }
  uint64_t SeekCur(int64_t offset) override {
    ++seeks_;
    return position_ += offset;
  }
  uint64_t SeekEnd(int64_t offset) override {
    ++seeks_;
    return position_ = content_.size() + offset;
  }

  const std::string& content() const { return content_; }
  uint64_t position() const { return position_; }
  int seeks() const { return seeks_; }
  // Writes stop after this many bytes without an error, as on a full medium.
  void set_write_limit(uint32_t limit) { write_limit_ = limit; }

 private:
  std::string content_;
  uint64_t position_ = 0;
  uint32_t write_limit_ = UINT32_MAX;
  int seeks_ = 0;
};

// An identifier whose Clone can be made to fail.
class MinimalIdentifier : public file_identifier {
 public:
  explicit MinimalIdentifier(bool clone_fails = false) : clone_fails_(clone_fails) {}
  ~MinimalIdentifier() override { ++g_minimal_destroyed; }
  file_identifier* Clone() const override {
    return clone_fails_ ? nullptr : new MinimalIdentifier(*this);
  }

 private:
  bool clone_fails_;
};

// An iterator over `count` entries named "entry" of 42 bytes.
class MinimalIterator : public i_dir::iterator {
 public:
  explicit MinimalIterator(int count = 1) : remaining_(count) {
    if (remaining_ == 0) SetEnd();
  }
  ~MinimalIterator() override { ++g_minimal_destroyed; }

  void Next() override {
    if (failed()) return;
    if (--remaining_ <= 0) SetEnd();
  }
  file_identifier* GetIdentifier() override { return new MinimalIdentifier(); }
  const char16_t* GetName() override { return u"entry"; }
  uint64_t GetSize() override { return 42; }
  uint32_t GetType() override { return EntryTypeRegular; }

 private:
  void SetEnd() { SetError(Common::Error(1, FileErrEndOfFile)); }
  int remaining_;
};

// The pure read operations, shared by the read-only and the read-write directory below. `Base` is
// ri_dir or rio_dir; `Self` the most derived class, which OpenDir and OpenParent make.
template <typename Base, typename Self>
class MinimalReadDir : public Base {
 public:
  using Dir = decltype(std::declval<Base&>().OpenDir(u""));

  explicit MinimalReadDir(std::u16string path) : path_(std::move(path)) {}

  ri_file* OpenFile(const char16_t* name, bool) override { return Record(u"OpenFile", name); }
  ri_file* OpenFile(i_dir::iterator*, bool) override { return Record(u"OpenFile", u"iterator"); }
  ri_file* OpenFile(const file_identifier*, bool) override {
    return Record(u"OpenFile", u"identifier");
  }
  Dir OpenDir(const char16_t* name) override {
    last_call_ = std::u16string(u"OpenDir ") + name;
    if (fail_open_dir_) {
      this->SetError(Common::Error(2, FileErrOpen));
      return nullptr;
    }
    return new Self(name);
  }
  Dir OpenDir(i_dir::iterator*) override { return OpenDir(u"iterator"); }
  Dir OpenDir(const file_identifier*) override { return OpenDir(u"identifier"); }
  Dir OpenParent(const char16_t** path) override { return OpenDir(*path); }
  i_dir::iterator* Enumerate() override { return new MinimalIterator(0); }
  i_dir::iterator* Stat(const char16_t*) override { return new MinimalIterator(); }
  i_dir::iterator* Stat(const file_identifier*) override { return new MinimalIterator(); }
  i_dir::iterator* StatSelf() override { return new MinimalIterator(); }
  uint32_t Compare(i_dir* other) override { return other == this ? 0 : 2; }
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override {
    return a == b ? 0 : 1;
  }

  const std::u16string& path() const { return path_; }
  const std::u16string& last_call() const { return last_call_; }
  void set_fail_open_dir(bool fail) { fail_open_dir_ = fail; }

 protected:
  std::nullptr_t Record(const char16_t* call, const char16_t* what) {
    last_call_ = std::u16string(call) + u" " + what;
    return nullptr;
  }
  std::u16string path_;
  std::u16string last_call_;
  bool fail_open_dir_ = false;
};

// A read-only directory: the pure operations of ri_dir.
class MinimalRiDir : public MinimalReadDir<ri_dir, MinimalRiDir> {
 public:
  explicit MinimalRiDir(std::u16string path = u"root") : MinimalReadDir(std::move(path)) {}
  ~MinimalRiDir() override { ++g_minimal_destroyed; }
};

// A host-style read-write directory: the pure operations of rio_dir and nothing else.
class MinimalRioDir : public MinimalReadDir<rio_dir, MinimalRioDir> {
 public:
  explicit MinimalRioDir(std::u16string path = u"root") : MinimalReadDir(std::move(path)) {}
  ~MinimalRioDir() override { ++g_minimal_destroyed; }

  void Unlink(const char16_t* name) override { Record(u"Unlink", name); }
  void Rename(const char16_t* old_name, const char16_t*) override { Record(u"Rename", old_name); }
  void MakeDir(const char16_t* name, const FileAttributes*) override { Record(u"MakeDir", name); }
  void RemoveDir(const char16_t* name) override { Record(u"RemoveDir", name); }
  ro_file* OpenFileForWrite(const char16_t* name, bool) override {
    return Record(u"OpenFileForWrite", name);
  }
  ro_file* OpenFileForWrite(i_dir::iterator*, bool) override {
    return Record(u"OpenFileForWrite", u"iterator");
  }
  ro_file* OpenFileForWrite(const file_identifier*, bool) override {
    return Record(u"OpenFileForWrite", u"identifier");
  }
  rio_file* OpenFileRW(const char16_t* name, bool) override { return Record(u"OpenFileRW", name); }
  rio_file* OpenFileRW(i_dir::iterator*, bool) override {
    return Record(u"OpenFileRW", u"iterator");
  }
  rio_file* OpenFileRW(const file_identifier*, bool) override {
    return Record(u"OpenFileRW", u"identifier");
  }
  rio_file* CreateFileRW(const char16_t* name, bool, const FileAttributes*) override {
    Record(u"CreateFileRW", name);
    return create_fails_ ? nullptr : new MinimalFile();
  }

  void set_create_fails(bool fails) { create_fails_ = fails; }

 private:
  bool create_fails_ = false;
};

// A notification that counts its calls.
class MinimalNotification : public i_dir::notification {
 public:
  ~MinimalNotification() override { ++g_minimal_destroyed; }
  void OnChange(i_dir*) override { ++changes; }
  int changes = 0;
};

}  // namespace halvane_test
