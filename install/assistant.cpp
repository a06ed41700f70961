#include "install/assistant.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "fileobj/current_dir.h"
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/private_file.h"
#include "fileobj/resource_file.h"
#include "fileobj/stream_utils.h"
#include "framework/guid.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/engine_error.h"
#include "install/driver_storage_local.h"
#include "message_ids.h"

namespace {

constexpr uint64_t kTagTempDir = 0x0e7b3c59a4d1f826ULL;
constexpr uint64_t kTagFolder = 0x7d25f0e81b6ca937ULL;
constexpr uint64_t kTagResource = 0xa4c91e2f07b5d348ULL;
constexpr uint64_t kTagExtract = 0x5fb8d3a61c0e7459ULL;
constexpr uint64_t kTagStorage = 0x31e06ad7c8f2b56aULL;
constexpr uint64_t kTagRemove = 0xc8a13f5e6d02b97bULL;

constexpr const char* kAssistantInf = "assistant.inf";
constexpr const char* kAssistantProgram = "drovan_assistant.exe";

// The folder is readable and searchable by its owner only.
constexpr uint32_t kPrivateFolderMode = 0700;
// Random bytes in the folder's name.
constexpr size_t kFolderNameRandomBytes = 16;

// "assistant-" and 32 hexadecimal digits from the random source.
std::u16string PrivateFolderName() {
  uint8_t bytes[kFolderNameRandomBytes];
  GetRandomBytes(bytes, sizeof(bytes));
  std::string name = "assistant-";
  for (uint8_t byte : bytes) {
    char hex[8];
    ByteToHex(hex, byte, 0);
    name.append(hex, 2);
  }
  return std::u16string(name.begin(), name.end());
}

[[noreturn]] void ThrowTempFolder(uint64_t tag, const Common::Error& cause) {
  throw MakeCatalogError(tag, ErrTempFolder, MessageId::kOpenTempDirFailed, {}, cause);
}

struct OpenedResource {
  std::unique_ptr<si_file> stream;
  Common::Error error;
};

OpenedResource OpenResource(const char* name) {
  OpenedResource opened;
  opened.stream.reset(ResourceOpenHook(name));
  if (opened.stream == nullptr) {
    opened.error =
        MakeCatalogError(kTagResource, ErrResourceMissing, MessageId::kResourceMissing, {name}, {});
  }
  return opened;
}

Common::Error WriteResource(si_file* stream, rio_dir* folder, const char* name) {
  const std::u16string wide(name, name + std::char_traits<char>::length(name));
  const Common::Error written = WriteResourceToFile(stream, folder, wide.c_str());
  if (written.Code() == 0) return written;
  return MakeCatalogError(kTagExtract, ErrTempFolder, MessageId::kExtractResourceFailed, {name},
                          written);
}

// The names of the entries of `folder` that are not folders.
std::vector<std::u16string> FileNames(rio_dir& folder) {
  std::vector<std::u16string> names;
  std::unique_ptr<i_dir::iterator> entry(folder.Enumerate());
  for (; entry != nullptr && entry->good(); entry->Next()) {
    if (entry->GetType() != EntryTypeDirectory) names.emplace_back(entry->GetName());
  }
  return names;
}

}  // namespace

AssistantFolder::AssistantFolder() = default;

AssistantFolder::~AssistantFolder() {
  // Also run while an error of the call unwinds: nothing may escape from here.
  try {
    Remove();
  } catch (...) {
  }
}

void AssistantFolder::Adopt(std::unique_ptr<rio_dir> temp, std::u16string name) {
  Remove();
  temp_ = std::move(temp);
  name_ = std::move(name);
}

// Only the call itself writes into the folder (it is its owner's alone), so its entries are the
// call's files; a link among them is removed, never followed.
void AssistantFolder::Remove() {
  if (temp_ == nullptr) return;
  std::unique_ptr<rio_dir> folder(temp_->OpenDir(name_.c_str()));
  if (folder != nullptr) {
    for (const std::u16string& file : FileNames(*folder)) folder->Unlink(file.c_str());
    Common::DiscardError(TakeError(*folder));
  }
  temp_->RemoveDir(name_.c_str());
  if (temp_->failed()) {
    Common::Error error = MakeTextError(
        kTagRemove, ErrTempFolder,
        Processor::FormatMessage1(
            Processor::String(u"Failed to remove the folder '{0}' from the temporary directory."),
            Processor::Variant(name_.c_str())));
    error.SetCause(TakeError(*temp_));
    TraceError(Common::EventLevelWarning, error);
  }
  temp_.reset();
  name_.clear();
}

Common::Error WriteResourceToFile(si_file* resource, rio_dir* folder, const char16_t* name) {
  std::unique_ptr<rio_file> file(CreatePrivateFile(*folder, name));
  if (file == nullptr) return TakeError(*folder);
  return CopyStream(resource, file.get());
}

Common::Error InstallAssistantFiles(rio_dir* folder) {
  const OpenedResource inf = OpenResource(kAssistantInf);
  if (inf.error.Code() != 0) return inf.error;
  const OpenedResource program = OpenResource(kAssistantProgram);
  if (program.error.Code() != 0) return program.error;
  const Common::Error inf_written = WriteResource(inf.stream.get(), folder, kAssistantInf);
  if (inf_written.Code() != 0) return inf_written;
  return WriteResource(program.stream.get(), folder, kAssistantProgram);
}

// The folder is made under a random name, exclusively and for its owner only, so no other local
// user can have planted it, a link in its place or the files in it; a failure to make it fails the
// call.
void PrepareAssistantStorage(std::list<Drovan::HwIdRank>& devices,
                             Drovan::DriverStorageList& storages, AssistantFolder& own) {
  rio_dir* const current = GetCurrentDirObject();
  std::unique_ptr<rio_dir> temp(current->OpenKnownDir(KnownDirTemp));
  if (temp == nullptr) ThrowTempFolder(kTagTempDir, TakeError(*current));

  const std::u16string name = PrivateFolderName();
  const FileAttributes attributes{0, kPrivateFolderMode};
  temp->MakeDir(name.c_str(), &attributes);
  if (temp->failed()) ThrowTempFolder(kTagFolder, TakeError(*temp));
  rio_dir& parent = *temp;
  own.Adopt(std::move(temp), name);
  std::unique_ptr<rio_dir> folder(parent.OpenDir(name.c_str()));
  std::unique_ptr<i_dir::iterator> self(folder != nullptr ? folder->StatSelf() : nullptr);
  if (self == nullptr) ThrowTempFolder(kTagFolder, TakeError(parent));
  self.reset();

  const Common::Error written = InstallAssistantFiles(folder.get());
  if (written.Code() != 0) throw written;

  Processor::AutoRef<Drovan::DriverStorage> storage = CreateLocalDriverStorage(folder.get());
  if (storage == nullptr) {
    throw MakeCatalogError(kTagStorage, ErrStorageUnavailable, MessageId::kConnectStorageFailed,
                           {folder->GetPath()}, {});
  }
  storages.push_back(storage);
  devices.push_back(Drovan::HwIdRank(1, kAssistantDeviceId));
}
