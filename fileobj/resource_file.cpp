/*
 * Reads members of a resource archive through functions looked up by name in libresource.so.
 * Opening a member first gets the process-wide data handle, then builds a stream that loads the
 * library for itself, looks up its functions and opens the member. Later calls on the stream go to
 * those functions with the member handle, and a failure they report becomes the stream's error.
 * Handles are closed before the library object that supplied their closing function is released.
 */
#include "fileobj/resource_file.h"

#include "fileobj/file_error.h"
#include "fileobj/module_path.h"
#include "framework/string.h"

namespace {

constexpr char16_t kResourceLibraryName[] = u"libresource.so";

// The resource library fills at most this many bytes with an error blob.
constexpr size_t kErrorBlobSize = 4096;

constexpr uint64_t kTagMemberMissing = 0x3b5e07c1a8d2f946ULL;
constexpr uint64_t kTagRead = 0xa1c43f7e95b0d268ULL;
constexpr uint64_t kTagRewind = 0x5d89b2e0c7f1346aULL;
constexpr uint64_t kTagSize = 0xe26f0a93d41c5b87ULL;
constexpr uint64_t kTagControl = 0x74d1c8a05e3b92f0ULL;

// The functions of libresource.so as the library calls them. Handles are pointer-sized, results
// one byte.
using InitDataFileFunction = uintptr_t (*)();
using CloseDataFileFunction = void (*)(uintptr_t data);
using OpenMemberFunction = bool (*)(uintptr_t* member, const char16_t* archive_path,
                                    const char* name, uintptr_t data);
using CloseMemberFunction = void (*)(uintptr_t member);
using RewindMemberFunction = bool (*)(uintptr_t member);
using SizeMemberFunction = bool (*)(uintptr_t member, uint64_t* size);
using ReadMemberFunction = bool (*)(uintptr_t member, void* buffer, uint32_t count, uint32_t* read);
using GetMemberErrorFunction = bool (*)(uintptr_t member, void* buffer, uint32_t reserved);

// The resource library's results are one byte and its handles pointer-sized.
static_assert(sizeof(bool) == 1, "bool results of the resource library are one byte");
#ifdef __i386__
static_assert(sizeof(uintptr_t) == 4, "handles of the resource library are 32-bit words");
#endif

template <typename Function>
Function LookUp(Common::SharedLibrary& library, const char* name) {
  // The cast cannot check the signature, so `Function` must match what the library really exports.
  return reinterpret_cast<Function>(library.GetSymbol(name));
}

// Process-wide: made on first use, destroyed at unload, when it closes the data handle and then
// releases its reference of the library.
struct ResourceLibraryHolder {
  // Members are destroyed after the destructor's body, so the library is still held while `close`
  // runs.
  std::unique_ptr<Common::SharedLibrary> library;
  InitDataFileFunction init = nullptr;
  CloseDataFileFunction close = nullptr;
  uintptr_t data = 0;

  ~ResourceLibraryHolder() {
    if (close != nullptr && data != 0) close(data);
  }
};

// One open member of the archive. A function that the library lacks stays null, and the operation
// that needs it does nothing.
class SIFileWrapper final : public si_file {
 public:
  SIFileWrapper(const char* name, uintptr_t data, const char16_t* archive_path);
  SIFileWrapper(const SIFileWrapper&) = delete;
  SIFileWrapper& operator=(const SIFileWrapper&) = delete;
  ~SIFileWrapper() override;

  void Read(void* buffer, uint32_t size, uint32_t& count) override;
  void Control(RequestBlock* request) override;
  void Rewind() override;
  uint64_t GetSize() override;

 private:
  // Takes the resource library's own error when it gives one, else `own`.
  void SetResourceError(const Common::Error& own);

  uintptr_t member_ = 0;
  // The function pointers below lead into this library, so it must be held for as long as they are
  // used.
  std::unique_ptr<Common::SharedLibrary> library_;
  OpenMemberFunction open_ = nullptr;
  CloseMemberFunction close_ = nullptr;
  RewindMemberFunction rewind_ = nullptr;
  SizeMemberFunction size_ = nullptr;
  ReadMemberFunction read_ = nullptr;
  GetMemberErrorFunction get_error_ = nullptr;
};

// A failed load throws from the initialiser, before any member is opened, and the destructor then
// does not run.
SIFileWrapper::SIFileWrapper(const char* name, uintptr_t data, const char16_t* archive_path)
    : library_(LoadResourceLibrary()) {
  open_ = LookUp<OpenMemberFunction>(*library_, "OpenResourceFileExtApi");
  close_ = LookUp<CloseMemberFunction>(*library_, "CloseResourceFileApi");
  rewind_ = LookUp<RewindMemberFunction>(*library_, "RewindResourceFileApi");
  size_ = LookUp<SizeMemberFunction>(*library_, "SizeResourceFileApi");
  read_ = LookUp<ReadMemberFunction>(*library_, "ReadResourceFileApi");
  get_error_ = LookUp<GetMemberErrorFunction>(*library_, "GetResourceFileErrorApi");
  // The open function's own result is not meaningful; a member handle tells whether it opened.
  if (open_ != nullptr) open_(&member_, archive_path, name, data);
  if (member_ == 0) SetError(MakeFileError(kTagMemberMissing, FileErrNotFound, FileMsgNotFound));
}

SIFileWrapper::~SIFileWrapper() {
  if (member_ != 0 && close_ != nullptr) close_(member_);
}

void SIFileWrapper::SetResourceError(const Common::Error& own) {
  if (get_error_ != nullptr) {
    // Zeroed first, so that bytes the library does not fill are still defined when the whole
    // buffer is deserialized.
    unsigned char blob[kErrorBlobSize] = {};
    if (get_error_(member_, blob, 0)) {
      SetError(ChooseResourceError(blob, sizeof blob, own));
      return;
    }
  }
  SetError(own);
}

// Makes one call and does not loop, so a count below `size` is passed on as it is. `count` is set
// even when the call fails, which tells the caller what arrived before the failure.
void SIFileWrapper::Read(void* buffer, uint32_t size, uint32_t& count) {
  count = 0;
  if (size == 0 || failed() || read_ == nullptr) return;
  uint32_t read = 0;
  const bool ok = read_(member_, buffer, size, &read);
  count = read;
  if (!ok) SetResourceError(MakeFileError(kTagRead, FileErrRead, FileMsgRead));
}

void SIFileWrapper::Control(RequestBlock* /*request*/) {
  // An error already stored stays, so this refusal does not cover up the first failure.
  if (good()) SetError(MakeFileError(kTagControl, FileErrNotSupported, FileMsgNotSupported));
}

// Does nothing while an error is stored: a stream that failed in Read must have its error taken
// out before it can be rewound.
void SIFileWrapper::Rewind() {
  if (failed() || rewind_ == nullptr) return;
  if (!rewind_(member_)) SetResourceError(MakeFileError(kTagRewind, FileErrSeek, FileMsgSeek));
}

// A result of 0 may mean an empty member, a stored error or a library without the size function;
// failed() tells only the errors apart.
uint64_t SIFileWrapper::GetSize() {
  if (failed() || size_ == nullptr) return 0;
  uint64_t size = 0;
  if (!size_(member_, &size)) SetResourceError(MakeFileError(kTagSize, FileErrRead, FileMsgRead));
  return size;
}

}  // namespace

// Initialised with a constant address, so it is set before the constructor of any global object
// runs.
ResourceOpener ResourceOpenHook = &OpenResourceFile;

si_file* OpenResourceFile(const char* name) { return OpenResourceFileImpl(name); }

si_file* OpenResourceFileImpl(const char* name) {
  Processor::String archive_path = GetModulePathWidened();
  // A handle of 0 is not refused here: it goes to the open function, and the member handle
  // decides.
  const uintptr_t data = GetResourceLibrary();
  std::unique_ptr<SIFileWrapper> file(new SIFileWrapper(name, data, archive_path.c_str()));
  if (file->failed()) return nullptr;
  return file.release();
}

uintptr_t GetResourceLibrary() {
  static ResourceLibraryHolder holder;
  // Each step is kept once it has worked and is tried again while it has not. A load that throws
  // leaves `library` null, so the next call starts here again.
  if (holder.library == nullptr) holder.library = LoadResourceLibrary();
  if (holder.init == nullptr || holder.close == nullptr) {
    holder.init = LookUp<InitDataFileFunction>(*holder.library, "InitResourceDataFileApi");
    holder.close = LookUp<CloseDataFileFunction>(*holder.library, "CloseResourceDataFileApi");
  }
  if (holder.data == 0 && holder.init != nullptr) holder.data = holder.init();
  return holder.data;
}

std::unique_ptr<Common::SharedLibrary> LoadResourceLibrary() {
  return CreateSharedLibrary(kResourceLibraryName);
}

Common::Error ChooseResourceError(const void* blob, size_t size, const Common::Error& own) {
  if (blob == nullptr) return own;
  Common::Error delivered = Common::DeserializeError(blob, size);
  return delivered.Code() != 0 ? delivered : own;
}
