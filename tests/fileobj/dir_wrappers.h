#pragma once
// Directory objects for tests of code that sits on top of the directory interfaces: a wrapper that
// forwards every operation to a posix_dir and counts the calls, hooks to make chosen operations
// fail, and a folder whose files fail to read.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "fileobj/posix_file.h"

namespace halvane_test {

// Forwards the read operations to an owned posix_dir, counting each call by name. `Base` is ri_dir
// (a read-only member) or rio_dir. Errors are moved from the inner directory, so the wrapper holds
// what the posix_dir answered.
template <typename Base>
class ForwardingReadDir : public Base {
 public:
  using Dir = decltype(std::declval<Base&>().OpenDir(u""));

  explicit ForwardingReadDir(const std::string& path) : inner_(new posix_dir(path)) {}

  ri_file* OpenFile(const char16_t* name, bool shared) override {
    return Count("OpenFile(name)", inner_->OpenFile(name, shared));
  }
  ri_file* OpenFile(i_dir::iterator* entry, bool shared) override {
    return Count("OpenFile(iterator)", inner_->OpenFile(entry, shared));
  }
  ri_file* OpenFile(const file_identifier* id, bool shared) override {
    return Count("OpenFile(identifier)", inner_->OpenFile(id, shared));
  }
  Dir OpenDir(const char16_t* name) override {
    return Count("OpenDir(name)", inner_->OpenDir(name));
  }
  Dir OpenDir(i_dir::iterator* entry) override {
    return Count("OpenDir(iterator)", inner_->OpenDir(entry));
  }
  Dir OpenDir(const file_identifier* id) override {
    return Count("OpenDir(identifier)", inner_->OpenDir(id));
  }
  Dir OpenParent(const char16_t** path) override {
    return Count("OpenParent", inner_->OpenParent(path));
  }
  i_dir::iterator* Enumerate() override { return Count("Enumerate", inner_->Enumerate()); }
  i_dir::iterator* Stat(const char16_t* name) override {
    return Count("Stat(name)", inner_->Stat(name));
  }
  i_dir::iterator* Stat(const file_identifier* id) override {
    return Count("Stat(identifier)", inner_->Stat(id));
  }
  i_dir::iterator* StatSelf() override { return Count("StatSelf", inner_->StatSelf()); }
  const char16_t* GetPath() override { return Count("GetPath", inner_->GetPath()); }
  // Another wrapper compares by its inner directory.
  uint32_t Compare(i_dir* other) override {
    if (auto* wrapper = dynamic_cast<ForwardingReadDir*>(other)) other = wrapper->inner_.get();
    return Count("Compare", inner_->Compare(other));
  }
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override {
    return Count("CompareIdentifiers", inner_->CompareIdentifiers(a, b));
  }
  bool IsSeparator(char16_t c) override { return inner_->IsSeparator(c); }
  char16_t GetSeparator() override { return inner_->GetSeparator(); }
  void SetNotification(i_dir::notification* callback) override {
    Count("SetNotification", 0);
    inner_->SetNotification(callback);
    this->SetError(TakeError(*inner_));
  }

  int calls(const std::string& operation) const {
    auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
  }
  int total_calls() const {
    int total = 0;
    for (const auto& entry : calls_) total += entry.second;
    return total;
  }
  void reset_calls() { calls_.clear(); }
  posix_dir& inner() { return *inner_; }

 protected:
  template <typename T>
  T Count(const std::string& operation, T result) {
    ++calls_[operation];
    this->SetError(TakeError(*inner_));
    return result;
  }

  std::unique_ptr<posix_dir> inner_;
  std::map<std::string, int> calls_;
};

using ReadOnlyDir = ForwardingReadDir<ri_dir>;

// The read-write form. `fail_creates` makes CreateFileRW fail with 0x4000a a number of times.
class CountingDir : public ForwardingReadDir<rio_dir> {
 public:
  using ForwardingReadDir<rio_dir>::ForwardingReadDir;
  using o_dir::SetAttributes;

  ro_file* OpenFileForWrite(const char16_t* name, bool shared) override {
    return Count("OpenFileForWrite(name)", inner_->OpenFileForWrite(name, shared));
  }
  ro_file* OpenFileForWrite(i_dir::iterator* entry, bool shared) override {
    return Count("OpenFileForWrite(iterator)", inner_->OpenFileForWrite(entry, shared));
  }
  ro_file* OpenFileForWrite(const file_identifier* id, bool shared) override {
    return Count("OpenFileForWrite(identifier)", inner_->OpenFileForWrite(id, shared));
  }
  rio_file* OpenFileRW(const char16_t* name, bool shared) override {
    return Count("OpenFileRW(name)", inner_->OpenFileRW(name, shared));
  }
  rio_file* OpenFileRW(i_dir::iterator* entry, bool shared) override {
    return Count("OpenFileRW(iterator)", inner_->OpenFileRW(entry, shared));
  }
  rio_file* OpenFileRW(const file_identifier* id, bool shared) override {
    return Count("OpenFileRW(identifier)", inner_->OpenFileRW(id, shared));
  }
  rio_file* CreateFileRW(const char16_t* name, bool shared,
                         const FileAttributes* attributes) override {
    if (fail_creates_ > 0) {
      --fail_creates_;
      ++calls_["CreateFileRW"];
      SetError(Common::Error(0x7e57, FileErrCreate));
      return nullptr;
    }
    return Count("CreateFileRW", inner_->CreateFileRW(name, shared, attributes));
  }
  void Unlink(const char16_t* name) override {
    inner_->Unlink(name);
    Count("Unlink", 0);
  }
  void Rename(const char16_t* old_name, const char16_t* new_name) override {
    inner_->Rename(old_name, new_name);
    Count("Rename", 0);
  }
  void MakeDir(const char16_t* name, const FileAttributes* attributes) override {
    inner_->MakeDir(name, attributes);
    Count("MakeDir", 0);
  }
  void RemoveDir(const char16_t* name) override {
    inner_->RemoveDir(name);
    Count("RemoveDir", 0);
  }

  void set_fail_creates(int count) { fail_creates_ = count; }

 private:
  int fail_creates_ = 0;
};

// A file that gives at most 16 bytes on its first read and fails every read after it.
class FailingReadFile : public posix_file {
 public:
  using posix_file::posix_file;
  void Read(void* buffer, uint32_t size, uint32_t& count) override {
    if (reads_++ == 0) return posix_file::Read(buffer, size < 16 ? size : 16, count);
    count = 0;
    SetError(MakeFileError(0x5eed0001, FileErrRead, FileMsgRead));
  }

 private:
  int reads_ = 0;
};

// A folder whose files, opened read-only, are FailingReadFiles; its own new handles (OpenSelf)
// and its subfolders are such folders too.
class FailingReadFolder : public posix_dir {
 public:
  using posix_dir::OpenDir;
  using posix_dir::posix_dir;
  rio_dir* OpenDir(const char16_t* name) override {
    const std::unique_ptr<rio_dir> plain(posix_dir::OpenDir(name));
    const auto* folder = dynamic_cast<posix_dir*>(plain.get());
    return folder == nullptr ? nullptr : new FailingReadFolder(folder->NarrowPath());
  }
  posix_file* OpenPath(const std::string& path, int flags, bool shared, uint32_t mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY) return posix_dir::OpenPath(path, flags, shared, mode);
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return posix_dir::OpenPath(path, flags, shared, mode);
    ClearError();
    return new FailingReadFile(descriptor);
  }
};

}  // namespace halvane_test
