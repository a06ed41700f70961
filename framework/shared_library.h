#pragma once
// The dynamic loader behind one interface: the embedded-resource code loads the resource library
// through it.
#include <memory>

#include "framework/string.h"

namespace Common {

// A loaded shared library; unloaded when the object is destroyed. May be used from any thread.
// The order of the virtual operations is fixed: GetSymbol, GetName, then the destructors.
class SharedLibrary {
 public:
  // The address of the symbol `name`, or null when the library does not have it (no error is
  // made; callers check).
  virtual void* GetSymbol(const char* name) = 0;
  // The name the library was loaded by.
  virtual WString GetName() const = 0;
  virtual ~SharedLibrary();
};

}  // namespace Common

// Loads the library `name` (a bare name is searched as the dynamic loader searches it) with lazy
// binding. Throws Common::Error on failure: code 1, the catalog message "Cannot load the dynamic
// library.", the name as the `token` field and an errno record as the cause.
std::unique_ptr<Common::SharedLibrary> LoadSharedLibrary(const WString& name);

// The same call.
std::unique_ptr<Common::SharedLibrary> CreateSharedLibrary(const WString& name);
