#include "registry/windows_registry.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/current_dir.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/private_file.h"
#include "fileobj/stream_utils.h"
#include "framework/endian.h"
#include "framework/guid.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string.h"
#include "framework/trace.h"
#include "framework/variant.h"
#include "message_ids.h"
#include "registry/file_reg_key.h"

using Processor::AutoRef;
using Processor::RegKey;
using Processor::String;

namespace {

constexpr uint64_t kTagNoConfigDir = 0x97843bd742321953ULL;
constexpr uint64_t kTagMoveBack = 0xcf546f2712fdaad6ULL;
constexpr uint64_t kTagKeysHeld = 0x147cd4afc998e79bULL;
constexpr uint64_t kTagFlushHive = 0x6cee4fba2abf5ad7ULL;
constexpr uint64_t kTagRename = 0xb5bbd9f60e7261c8ULL;
constexpr uint64_t kTagCreateTarget = 0xaee9db93b28f1f42ULL;
constexpr uint64_t kTagHiveRefused = 0x5c1e8f27a04d93b6ULL;
constexpr uint64_t kTagWriteTarget = 0x48374fb1eb460768ULL;
constexpr uint64_t kTagNoSource = 0x4024c7ef4a6e5e43ULL;
constexpr uint64_t kTagNoTemporaryCopy = 0x3d5e1b97c0a4f628ULL;

constexpr const char16_t* kConfigDir = u"System32\\config";
constexpr const char16_t* kSystemHive = u"system";
constexpr const char16_t* kSoftwareHive = u"software";

String Catalog(uint32_t index) { return String(CatalogText(index)); }

Common::Error MakeError(uint64_t tag, uint32_t code, const String& text) {
  String copy(text);
  return Common::Error(tag, code, copy.c_str());
}

// "Failed to move back the copy of the temporary registry hive SYSTEM.", the catalog's own text.
Common::Error MoveBackError(uint64_t tag) {
  return Common::Error(tag, ErrFileCopy, CatalogText(MessageId::kTempHiveMoveBackFailed));
}

// A directory object that exists on its file system; StatSelf tells, since opening a directory
// object need not touch the file system.
RioDirHandle ExistingDir(rio_dir* dir) {
  RioDirHandle handle(dir);
  if (handle == nullptr) return handle;
  std::unique_ptr<i_dir::iterator> self(handle->StatSelf());
  if (self == nullptr) return RioDirHandle();
  return handle;
}

// How the target of a hive copy is made.
enum class NewFile {
  // Created exclusively, without following an existing entry, readable by its owner only: the
  // copy in the shared temporary directory.
  kPrivate,
  // Created or truncated: the new hive beside the old one in the Windows directory.
  kReplaceable,
};

rio_file* CreateTarget(rio_dir& dir, const WString& name, NewFile kind) {
  if (kind == NewFile::kReplaceable) return dir.CreateFileRW(name.c_str(), false, nullptr);
  return CreatePrivateFile(dir, name.c_str());
}

// The ErrFileCopy of a target, with the target directory's or file's error as its cause; traced
// and thrown.
[[noreturn]] void ThrowTargetError(uint64_t tag, uint32_t message, const WString& name,
                                   const Common::Error& cause) {
  const String text =
      Processor::FormatMessage1(Catalog(message), Processor::Variant(String(name.c_str())));
  Common::Error error = MakeError(tag, ErrFileCopy, text);
  error.SetCause(cause);
  TraceError(Common::EventLevelSevere, error);
  throw error;
}

// Copies the file `source_name` of `source_dir` into a new file `target_name` of `target_dir` and
// makes it durable. An error of the source (missing, unreadable) is returned; a target that
// cannot be created or written throws its ErrFileCopy, as CopyFileBetweenDirs does. Unlike that
// copy, the target is made here (exclusively and privately in the temporary directory), flushed
// before it is used, and removed when it was not completed.
Common::Error CopyHive(rio_dir& source_dir, const WString& source_name, rio_dir& target_dir,
                       const WString& target_name, NewFile kind) {
  std::unique_ptr<ri_file> source(source_dir.OpenFile(source_name.c_str(), false));
  if (source == nullptr) {
    Common::Error error = TakeError(source_dir);
    if (error.Code() == 0) error = MakeFileError(kTagNoSource, FileErrNotFound, FileMsgNotFound);
    return error;
  }
  std::unique_ptr<rio_file> target(CreateTarget(target_dir, target_name, kind));
  if (target == nullptr) {
    ThrowTargetError(kTagCreateTarget, MessageId::kCannotCreateTargetFile, target_name,
                     TakeError(target_dir));
  }
  auto discard_target = [&] {
    target.reset();
    target_dir.Unlink(target_name.c_str());
    Common::DiscardError(TakeError(target_dir));
  };
  std::vector<uint8_t> block(kCopyBlockSize);
  ro_file& writer = *target;
  for (;;) {
    uint32_t moved = 0;
    const BlockCopy step = CopyBlock(*source, writer, block.data(), kCopyBlockSize, moved,
                                     BlockRead::kSomeUntilEndError);
    if (step == BlockCopy::kSourceFailed) {
      const Common::Error error = TakeError(*source);
      discard_target();
      return error;
    }
    if (step != BlockCopy::kMoved || AtEnd(*source)) break;
  }
  if (writer.good()) writer.Flush();
  if (writer.failed()) {
    const Common::Error cause = TakeError(writer);
    discard_target();
    ThrowTargetError(kTagWriteTarget, MessageId::kCannotWriteTargetFile, target_name, cause);
  }
  return Common::Error::kSuccess;
}

class WindowsRegistryLinuxImpl : public WindowsRegistry {
 public:
  explicit WindowsRegistryLinuxImpl(rio_dir* windows_dir) : windows_dir_(windows_dir) {}
  ~WindowsRegistryLinuxImpl() override;
  WindowsRegistryLinuxImpl(const WindowsRegistryLinuxImpl&) = delete;
  WindowsRegistryLinuxImpl& operator=(const WindowsRegistryLinuxImpl&) = delete;

  RegistryKey* Software() override;
  RegistryKey* System() override;
  RegistryKey* CurrentControlSet() override;
  RegistryKey* Services() override;
  RegistryKey* Enum() override;
  RegistryKey* Class() override;
  const char16_t* GetSystemRoot() override;
  void UseTemporarySystemHive() override { use_temporary_ = true; }
  Common::Error CommitTemporarySystemHive() override;

 private:
  RioDirHandle OpenConfigDir(Common::Error* cause = nullptr);
  RegistryKeyLinuxImpl* OpenHive(rio_dir* dir, const WString& name);
  void MakeTemporaryCopy(rio_dir& config);
  RegistryKey* ControlSetKey(RegistryKey*& cached, const char16_t* path);
  void DropControlSetKeys();
  Common::Error CloseTemporaryHive();
  Common::Error MoveBack(rio_dir& config);

  rio_dir* windows_dir_;
  RegistryKeyLinuxImpl* software_ = nullptr;
  RegistryKeyLinuxImpl* system_ = nullptr;
  RegistryKey* current_control_set_ = nullptr;
  RegistryKey* services_ = nullptr;
  RegistryKey* enum_ = nullptr;
  RegistryKey* class_ = nullptr;
  char16_t* system_root_ = nullptr;
  WString temp_name_;
  bool use_temporary_ = false;
  rio_dir* temp_dir_ = nullptr;
  // Set when the hive could not write all its changes into the copy, which is then never moved
  // back.
  bool copy_unfinished_ = false;
};

WindowsRegistryLinuxImpl::~WindowsRegistryLinuxImpl() {
  // The copy goes before any key is released, so changes that the SYSTEM hive writes when its last
  // key goes never reach the volume.
  if (!temp_name_.empty() && temp_dir_ != nullptr) {
    temp_dir_->Unlink(temp_name_.c_str());
    Common::DiscardError(TakeError(*temp_dir_));
  }
  delete[] system_root_;
  ReleaseDir(temp_dir_);
  temp_name_.clear();
  delete class_;
  delete enum_;
  delete services_;
  delete current_control_set_;
  delete system_;
  delete software_;
  ReleaseDir(windows_dir_);
}

// The directory "System32\config" when it exists; otherwise null, and the error of the directory
// object that failed in `cause`.
RioDirHandle WindowsRegistryLinuxImpl::OpenConfigDir(Common::Error* cause) {
  if (windows_dir_ == nullptr) return RioDirHandle();
  RioDirHandle config(windows_dir_->OpenDir(kConfigDir));
  Common::Error error = TakeError(*windows_dir_);
  if (config != nullptr) {
    std::unique_ptr<i_dir::iterator> self(config->StatSelf());
    if (self != nullptr) return config;
    error = TakeError(*config);
  }
  if (cause != nullptr) *cause = error;
  return RioDirHandle();
}

RegistryKeyLinuxImpl* WindowsRegistryLinuxImpl::OpenHive(rio_dir* dir, const WString& name) {
  // A hive that the volume leads outside it, or through a link, is not missing: the run ends.
  {
    const std::unique_ptr<ri_file> probe(dir->OpenFile(name.c_str(), true));
    const Common::Error error = TakeError(*dir);
    if (probe == nullptr && IsVolumeRefusal(error)) {
      ThrowTargetError(kTagHiveRefused, MessageId::kOpenWindowsRegistryFailed, name, error);
    }
  }
  const AutoRef<RegKey> root = FileRegKey::Open(dir, name);
  if (root == nullptr) return nullptr;
  return new RegistryKeyLinuxImpl(root.Get());
}

RegistryKey* WindowsRegistryLinuxImpl::Software() {
  if (software_ != nullptr) return software_;
  const RioDirHandle config = OpenConfigDir();
  if (config == nullptr) return nullptr;
  software_ = OpenHive(config.get(), kSoftwareHive);
  return software_;
}

void WindowsRegistryLinuxImpl::MakeTemporaryCopy(rio_dir& config) {
  // A copy left by a failed commit holds the changes made so far; it is opened again, not
  // replaced by a fresh copy of the volume's hive.
  if (!temp_name_.empty()) return;
  if (temp_dir_ == nullptr) {
    rio_dir* current = GetCurrentDirObject();
    temp_dir_ = ExistingDir(current->OpenKnownDir(KnownDirTemp)).release();
    if (temp_dir_ == nullptr) Common::DiscardError(TakeError(*current));
  }
  if (temp_dir_ == nullptr) return;
  GUID guid;
  (void)CreateGuid(guid, kGuidRandom);
  const std::string text = GuidToString(guid);
  const WString name(text.begin(), text.end());
  // The copy's own failures (the volume's hive cannot be read) leave the view on the volume's hive;
  // a copy that cannot be created or written throws.
  const Common::Error copied = CopyHive(config, kSystemHive, *temp_dir_, name, NewFile::kPrivate);
  if (copied.Code() != 0) {
    Common::Error error(kTagNoTemporaryCopy, copied.Code(),
                        "Cannot copy the SYSTEM hive to a temporary file.");
    error.SetCause(copied);
    TraceError(Common::EventLevelError, error);
    return;
  }
  temp_name_ = name;
}

RegistryKey* WindowsRegistryLinuxImpl::System() {
  if (system_ != nullptr) return system_;
  const RioDirHandle config = OpenConfigDir();
  if (config == nullptr) return nullptr;
  if (use_temporary_) MakeTemporaryCopy(*config);
  LogMessage0(Common::EventLevelInfo, kTraceModule, 0, 0,
              Catalog(temp_name_.empty() ? MessageId::kTempHiveNotUsed : MessageId::kTempHiveUsed));
  system_ =
      temp_name_.empty() ? OpenHive(config.get(), kSystemHive) : OpenHive(temp_dir_, temp_name_);
  return system_;
}

RegistryKey* WindowsRegistryLinuxImpl::CurrentControlSet() {
  if (current_control_set_ != nullptr) return current_control_set_;
  RegistryKey* const system = System();
  if (system == nullptr) return nullptr;
  const std::unique_ptr<RegistryKey> select(system->OpenSubKey(u"Select"));
  if (select == nullptr) return nullptr;
  // "Current" of any type is read into the number itself, which starts as 1: a missing or empty
  // value, or one longer than 4 bytes (which is not copied), selects control set 1, and 1 to 3
  // bytes set the low bytes of a word whose other bytes are 0.
  uint8_t bytes[4] = {1, 0, 0, 0};
  uint32_t size = sizeof bytes;
  RegistryValueType type = RegistryValueBinary;
  (void)select->QueryValue(u"Current", &type, bytes, &size);
  const uint32_t number = endian::Read32le(bytes);
  // Windows names its control sets with at least three digits: ControlSet001, ControlSet010.
  char name[32];
  std::snprintf(name, sizeof name, "ControlSet%03u", number);
  const std::u16string key_name(name, name + std::char_traits<char>::length(name));
  current_control_set_ = system->OpenSubKey(key_name.c_str());
  return current_control_set_;
}

RegistryKey* WindowsRegistryLinuxImpl::ControlSetKey(RegistryKey*& cached, const char16_t* path) {
  if (cached != nullptr) return cached;
  RegistryKey* const control_set = CurrentControlSet();
  if (control_set == nullptr) return nullptr;
  cached = control_set->OpenSubKey(path);
  return cached;
}

RegistryKey* WindowsRegistryLinuxImpl::Services() { return ControlSetKey(services_, u"Services"); }

RegistryKey* WindowsRegistryLinuxImpl::Enum() { return ControlSetKey(enum_, u"Enum"); }

RegistryKey* WindowsRegistryLinuxImpl::Class() { return ControlSetKey(class_, u"Control\\Class"); }

const char16_t* WindowsRegistryLinuxImpl::GetSystemRoot() {
  if (system_root_ != nullptr) return system_root_;
  RegistryKey* const control_set = CurrentControlSet();
  if (control_set == nullptr) return nullptr;
  const std::unique_ptr<RegistryKey> sfc(control_set->OpenSubKey(u"Control\\Session Manager\\SFC"));
  if (sfc == nullptr) return nullptr;
  RegistryValueType type = RegistryValueBinary;
  uint32_t size = 0;
  if (!sfc->QueryValue(u"ProgramFilesDir", &type, nullptr, &size)) return nullptr;
  // A value without one whole UTF-16 unit names no drive.
  if (size < 2) return nullptr;
  std::vector<uint8_t> data(size);
  uint32_t read = size;
  if (!sfc->QueryValue(u"ProgramFilesDir", &type, data.data(), &read) || read < 2 || read > size) {
    return nullptr;
  }
  const char16_t drive = static_cast<char16_t>(data[0] | (data[1] << 8));

  // The last component of the Windows directory's path, one trailing '\' ignored.
  std::u16string component = u"%systemroot%";
  const char16_t* const path = windows_dir_ != nullptr ? windows_dir_->GetPath() : nullptr;
  if (path != nullptr && path[0] != 0) {
    size_t end = std::char_traits<char16_t>::length(path);
    if (path[end - 1] == u'\\') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != u'\\') --start;
    component.assign(path + start, end - start);
  }
  system_root_ = new char16_t[component.size() + 4];
  system_root_[0] = drive;
  system_root_[1] = u':';
  system_root_[2] = u'\\';
  std::char_traits<char16_t>::copy(system_root_ + 3, component.data(), component.size());
  system_root_[component.size() + 3] = 0;
  return system_root_;
}

void WindowsRegistryLinuxImpl::DropControlSetKeys() {
  delete class_;
  delete enum_;
  delete services_;
  delete current_control_set_;
  class_ = enum_ = services_ = current_control_set_ = nullptr;
}

// Releases the view's SYSTEM root and has the hive write its changes into the temporary copy.
Common::Error WindowsRegistryLinuxImpl::CloseTemporaryHive() {
  if (system_ == nullptr) return Common::Error::kSuccess;
  AutoRef<FileRegKey> root(system_->GetKey(), Processor::kCastRef);
  delete system_;
  system_ = nullptr;
  if (root == nullptr || !root->HasHandle()) return Common::Error::kSuccess;
  if (root->HasOtherReferences()) {
    // Keys that the caller still holds would write into the copy after it was copied back.
    system_ = new RegistryKeyLinuxImpl(root.Get());
    return MoveBackError(kTagKeysHeld);
  }
  if (!root->CloseHive()) {
    // The copy may hold cells changed in place that name bins it never received.
    copy_unfinished_ = true;
    return MoveBackError(kTagFlushHive);
  }
  return Common::Error::kSuccess;
}

// Writes the copy beside the volume's hive and renames it over "system", so that no failure can
// leave a truncated hive behind.
Common::Error WindowsRegistryLinuxImpl::MoveBack(rio_dir& config) {
  const WString beside = temp_name_;
  const Common::Error copied =
      CopyHive(*temp_dir_, temp_name_, config, beside, NewFile::kReplaceable);
  if (copied.Code() != 0) {
    Common::Error error = MoveBackError(kTagMoveBack);
    error.SetCause(copied);
    return error;
  }
  config.Rename(beside.c_str(), kSystemHive);
  if (config.failed()) {
    Common::Error error = MoveBackError(kTagRename);
    error.SetCause(TakeError(config));
    config.Unlink(beside.c_str());
    Common::DiscardError(TakeError(config));
    return error;
  }
  return Common::Error::kSuccess;
}

Common::Error WindowsRegistryLinuxImpl::CommitTemporarySystemHive() {
  if (temp_name_.empty()) {
    use_temporary_ = false;
    return Common::Error::kSuccess;
  }
  DropControlSetKeys();
  Common::Error closed = CloseTemporaryHive();
  if (closed.Code() != 0) return closed;
  if (copy_unfinished_) return MoveBackError(kTagFlushHive);

  Common::Error cause;
  const RioDirHandle config = OpenConfigDir(&cause);
  if (config == nullptr) {
    const String text = Processor::FormatMessage1(Catalog(MessageId::kOpenDirectoryFailed),
                                                  Processor::Variant(String(kConfigDir)));
    Common::Error error = MakeError(kTagNoConfigDir, ErrFileCopy, text);
    error.SetCause(cause);
    return error;
  }
  Common::Error moved = MoveBack(*config);
  if (moved.Code() != 0) return moved;

  temp_dir_->Unlink(temp_name_.c_str());
  Common::DiscardError(TakeError(*temp_dir_));
  temp_name_.clear();
  use_temporary_ = false;
  return Common::Error::kSuccess;
}

}  // namespace

WindowsRegistry::~WindowsRegistry() = default;

WindowsRegistry* CreateWindowsRegistry(rio_dir* windows_dir) {
  if (windows_dir == nullptr) return nullptr;
  return new WindowsRegistryLinuxImpl(OpenSelf(windows_dir));
}
