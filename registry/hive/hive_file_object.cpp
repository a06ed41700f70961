// The byte store of a hive in the library: a hive file opened through the directory and file
// interfaces. Each transfer reports only whether it succeeded; the file object's error is taken
// and traced at level 4, so that the reason reaches the trace.
#include <memory>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "framework/trace.h"
#include "registry/hive/hive_file.h"

namespace registry {

namespace {

constexpr uint64_t kTagNotOpened = 0x52c1e8a04f7db396ULL;

// Takes the file's error out, so that the next operation starts clean; true when there was none.
bool Succeeded(file_object& file) {
  const Common::Error error = TakeError(file);
  if (error.Code() == 0) return true;
  TraceError(Common::EventLevelError, error);
  return false;
}

// Traces at level 4 that the hive file `name` did not open, with the directory's error as the
// cause.
void TraceNotOpened(file_object& directory, const WString& name) {
  const WString text = u"Cannot open hive file '" + name + u"'.";
  Common::Error error(kTagNotOpened, FileErrOpen, text.c_str());
  error.SetCause(TakeError(directory));
  TraceError(Common::EventLevelError, error);
}

class FileObjectHiveFile : public HiveFile {
 public:
  FileObjectHiveFile(i_dir* directory, ri_file* reader, rio_file* writer)
      : directory_(directory), reader_(reader), writer_(writer) {}
  ~FileObjectHiveFile() override {
    // The file is released before the directory handle that opened it.
    delete reader_;
    directory_.reset();
  }

  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    reader_->SeekSet(static_cast<int64_t>(position));
    if (!Succeeded(*reader_)) return false;
    ReadExact(*reader_, buffer, count);
    return Succeeded(*reader_);
  }

  bool WriteAt(uint64_t position, const void* buffer, uint32_t count) override {
    if (writer_ == nullptr) return false;
    writer_->SeekSet(static_cast<int64_t>(position));
    if (!Succeeded(*writer_)) return false;
    WriteExact(static_cast<ro_file&>(*writer_), buffer, count);
    return Succeeded(*writer_);
  }

  bool GetSize(uint64_t& size) override {
    size = reader_->GetSize();
    return Succeeded(*reader_);
  }

  bool SetSize(uint64_t size) override {
    if (writer_ == nullptr) return false;
    writer_->SetSize(size);
    return Succeeded(*writer_);
  }

  bool Flush() override {
    if (writer_ == nullptr) return true;
    static_cast<ro_file&>(*writer_).Flush();
    return Succeeded(*writer_);
  }

 private:
  DirHandle directory_;
  ri_file* reader_;  // owned; the same object as writer_ when the file is open read-write
  rio_file* writer_;
};

}  // namespace

std::unique_ptr<HiveFile> OpenHiveFile(ri_dir* directory, const WString& name) {
  DirHandle handle(OpenSelf(static_cast<i_dir*>(directory)));
  if (handle == nullptr) return nullptr;
  ri_file* file = handle->OpenFile(name.c_str(), false);
  if (file == nullptr) {
    TraceNotOpened(*handle, name);
    return nullptr;
  }
  // A file that opened leaves nothing to report.
  Common::DiscardError(TakeError(*handle));
  return std::make_unique<FileObjectHiveFile>(handle.release(), file, nullptr);
}

std::unique_ptr<HiveFile> OpenHiveFileRW(rio_dir* directory, const WString& name) {
  rio_dir* handle = OpenSelf(directory);
  if (handle == nullptr) return nullptr;
  DirHandle owner(handle);
  rio_file* file = handle->OpenFileRW(name.c_str(), false);
  if (file == nullptr) {
    TraceNotOpened(*handle, name);
    return nullptr;
  }
  // A file that opened leaves nothing to report.
  Common::DiscardError(TakeError(*handle));
  return std::make_unique<FileObjectHiveFile>(owner.release(), file, file);
}

}  // namespace registry
