#include "fileobj/posix_backup.h"

#include <memory>
#include <vector>

#include "fileobj/backup_support.h"
#include "fileobj/dir.h"
#include "fileobj/file_error.h"
#include "fileobj/name_conversion.h"
#include "fileobj/posix_dir.h"
#include "fileobj/restore_stream.h"
#include "fileobj/xattr_stream.h"

namespace {

constexpr uint64_t kTagNoWriter = 0x4b5a69788796a5b4ULL;
constexpr uint64_t kTagNoStream = 0xd2c1b0af9e8d7c6bULL;
constexpr uint64_t kTagNoBlock = 0x5a4b3c2d1e0f1a2bULL;
constexpr uint64_t kTagBadName = 0x3c4d5e6f7a8b9cadULL;
constexpr uint64_t kTagValueChanged = 0xe9f8a7b6c5d4e3f2ULL;
constexpr uint64_t kTagNoRestoreName = 0x1b2c3d4e5f60718aULL;
constexpr uint64_t kTagNoBasePath = 0x6d7e8f90a1b2c3d4ULL;
constexpr uint64_t kTagBadPath = 0x9a8b7c6d5e4f3021ULL;

Common::Error BadName(uint64_t tag) { return MakeFileError(tag, FileErrNoMemory, FileMsgNoMemory); }

// `path` joined with the converted `name`, as posix_dir builds its child paths; false when the name
// cannot be converted.
bool JoinName(std::string& path, const char16_t* name) {
  std::unique_ptr<char[]> narrow(WideToNarrow(name));
  if (!narrow) return false;
  JoinPath(path, narrow.get());
  return true;
}

// The path of the entry `name` of `dir`, or of `dir` itself for null.
bool EntryPath(posix_dir& dir, const char16_t* name, std::string& path) {
  path = dir.NarrowPath();
  return name == nullptr || JoinName(path, name);
}

// Sets the attributes of the restored entry: base path (a directory path as GetPath reports it,
// with its trailing '/') and entry name.
class PosixXAttrTarget final : public XAttrTarget {
 public:
  PosixXAttrTarget(const std::u16string& base_path, const char16_t* name)
      : base_path_(base_path), name_(name) {}

  std::unique_ptr<o_file> OpenValue(const std::string& attribute, Common::Error& error) override {
    if (base_path_.empty()) {
      error = MakeFileError(kTagNoBasePath, FileErrRead, FileMsgRead);
      return nullptr;
    }
    std::string path;
    if (!TargetPath(path)) {
      error = BadName(kTagBadPath);
      return nullptr;
    }
    return std::unique_ptr<o_file>(new XAttrStream(path, attribute));
  }

 private:
  bool TargetPath(std::string& path) const {
    std::unique_ptr<char[]> base(WideToNarrow(base_path_.c_str()));
    if (!base) return false;
    path = base.get();
    // JoinPath works on paths without a trailing '/', except the root.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return JoinName(path, name_);
  }

  const std::u16string& base_path_;
  const char16_t* name_;
};

// The restore processor of a POSIX directory: streams 1 to 6 as the common one, and stream 7 onto
// the restored entry's path.
class PosixRestoreChunkProcessor final : public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  PosixRestoreChunkProcessor(o_dir* dir, const char16_t* name)
      : CommonRestoreChunkProcessor(dir, name), name_(name) {
    RequestDevicePath request;
    InitDevicePathRequest(request);
    dir->Control(&request.header);
    if (dir->good() && request.path != nullptr) base_path_ = request.path;
    Common::DiscardError(TakeError(*dir));
  }

  Common::Error ProcessChunk(uint8_t type, std::unique_ptr<i_file>& input,
                             const RequestRestore& request) override {
    Common::Error error = CommonRestoreChunkProcessor::ProcessChunk(type, input, request);
    if (error.Code() != 0 || type != BackupStreamXAttrs || !input) return error;
    PosixXAttrTarget target(base_path_, name_.c_str());
    return RestoreXAttrRecords(*input, target, request.callback);
  }

 private:
  std::u16string base_path_;
  std::u16string name_;
};

}  // namespace

Common::Error BackupXAttr(const std::string& path, const std::string& name,
                          file_backup_stream* output, const RequestBackup& request) {
  XAttrStream value(path, name);
  const uint64_t size = value.GetSize();
  const std::vector<uint8_t> head = XAttrRecordHead(name, size);
  if (head.empty()) return BadName(kTagBadName);
  std::unique_ptr<file_backup_raw_data_factory::raw_data> block =
      NewRawData(output->RawDataFactory(), head.data(), static_cast<uint32_t>(head.size()));
  if (!block) return MakeFileError(kTagNoBlock, FileErrNoMemory, FileMsgNoMemory);
  output->Write(std::move(block));
  if (output->failed()) return TakeError(*output);
  uint64_t copied = 0;
  Common::Error error = CopyFileToStream(&value, output, request, &copied);
  if (error.Code() != 0) return error;
  // A value that changed size since its head was written would leave a record whose stated size
  // does not match its bytes, and a stream that no restore can read past it.
  if (copied != size) return MakeFileError(kTagValueChanged, FileErrRead, FileMsgRead);
  return Common::Error::kSuccess;
}

Common::Error BackupEntryWithXAttrs(posix_dir& dir, const char16_t* name,
                                    const RequestBackup& request) {
  Common::Error error = BackupEntry(&dir, name, request);
  if (error.Code() != 0) return error;
  if (request.writer == nullptr) return MakeFileError(kTagNoWriter, FileErrWrite, FileMsgWrite);
  std::string path;
  if (!EntryPath(dir, name, path)) return BadName(kTagBadName);

  std::unique_ptr<file_backup_stream> stream(request.writer->CreateStream(BackupStreamXAttrs));
  if (!stream) return TakeErrorOr(*request.writer, kTagNoStream, FileErrWrite, FileMsgWrite);
  std::vector<std::string> names;
  const Common::Error listed = ListXAttrs(path, names);
  if (listed.Code() != 0) {
    // A file system without extended attributes still gives a complete backup.
    Common::DiscardError(listed);
    return Common::Error::kSuccess;
  }
  for (const std::string& attribute : names) {
    error = BackupXAttr(path, attribute, stream.get(), request);
    if (error.Code() != 0) return error;
  }
  return Common::Error::kSuccess;
}

Common::Error RestoreEntry(o_dir* dir, const char16_t* name, const RequestRestore& request) {
  if (name == nullptr || *name == u'\0') {
    return MakeFileError(kTagNoRestoreName, FileErrNotSupported, FileMsgNotSupported);
  }
  PosixRestoreChunkProcessor processor(dir, name);
  return processor.Restore(request);
}

bool PosixDirBackupRequest(posix_dir& dir, RequestBlock* request) {
  if (request == nullptr) return false;
  if (request->tag == kRequestBackup) {
    const RequestBackup& backup = *RequestAs<RequestBackup>(request);
    dir.SetError(BackupEntryWithXAttrs(dir, backup.name, backup));
    return true;
  }
  if (request->tag == kRequestRestore) {
    const RequestRestore& restore = *RequestAs<RequestRestore>(request);
    o_dir* target = &dir;
    dir.SetError(RestoreEntry(target, restore.name, restore));
    return true;
  }
  return false;
}
