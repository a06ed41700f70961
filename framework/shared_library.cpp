/*
 * Loads a dynamic library by its wide-character name and returns an object that owns the handle. A
 * failed load is thrown as an error, so such an object holds a handle that dlopen returned.
 */
#include "framework/shared_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "framework/error.h"
#include "framework/message_catalog.h"
#include "message_ids.h"

namespace Common {

// The anchor: the interface's virtual table and type information live here once.
SharedLibrary::~SharedLibrary() = default;

}  // namespace Common

namespace {

constexpr uint32_t kCannotLoadLibraryCode = 1;
constexpr uint64_t kCannotLoadLibraryTag = 0x71b8bfe1e576dc38ULL;
// "Cannot load the dynamic library."
constexpr uint32_t kCannotLoadLibraryMessage = MessageId::kCannotLoadLibrary;

class SharedLibraryUnix : public Common::SharedLibrary {
 public:
  SharedLibraryUnix(void* handle, const WString& name) : handle_(handle), name_(name) {}
  // Addresses obtained from GetSymbol must not be used once this object is gone, as the library
  // may be unmapped.
  ~SharedLibraryUnix() override { dlclose(handle_); }

  void* GetSymbol(const char* name) override { return dlsym(handle_, name); }
  WString GetName() const override { return name_; }

 private:
  void* handle_;
  WString name_;
};

}  // namespace

std::unique_ptr<Common::SharedLibrary> LoadSharedLibrary(const WString& name) {
  std::string utf8_name;
  WideToUtf8(utf8_name, name.c_str(), static_cast<int>(name.size()));
  // With lazy binding, an unresolved function shows up at its first call, not here.
  void* handle = dlopen(utf8_name.c_str(), RTLD_LAZY);
  if (handle == nullptr) {
    // Read errno first: fetching the message text and building the error may overwrite it.
    const int saved_errno = errno;
    Common::Error error(kCannotLoadLibraryTag, kCannotLoadLibraryCode,
                        CatalogText(kCannotLoadLibraryMessage), name.c_str());
    error.SetErrnoCause(saved_errno);
    throw error;
  }
  return std::make_unique<SharedLibraryUnix>(handle, name);
}

std::unique_ptr<Common::SharedLibrary> CreateSharedLibrary(const WString& name) {
  return LoadSharedLibrary(name);
}
