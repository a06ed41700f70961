#include "fileobj/module_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "fileobj/posix_dir.h"

namespace {

constexpr size_t kModulePathSize = 4096;
constexpr char kSelfExecutable[] = "/proc/self/exe";

// Written once, on the first call; the thread that loads the library makes that call while the
// catalog is loaded, before any other thread can reach the library.
char g_module_path[kModulePathSize];

// The library's file as the dynamic loader names it, made absolute and normalised into the buffer;
// leaves the buffer empty when the loader gives no name with a '/' or the path does not fit.
void FindOwnFile() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&GetModulePath), &info) == 0 || info.dli_fname == nullptr ||
      std::strchr(info.dli_fname, '/') == nullptr)
    return;
  const char* name = info.dli_fname;
  const size_t name_length = std::strlen(name);
  std::string path;  // the working directory for a relative name, else empty
  if (name[0] != '/') {
    // Room for the directory, a '/', the name and the NUL.
    if (name_length >= kModulePathSize - 2) return;
    if (getcwd(g_module_path, kModulePathSize - 2 - name_length) == nullptr) {
      g_module_path[0] = '\0';
      return;
    }
    path = g_module_path;
  }
  JoinPath(path, name);
  if (path.size() >= kModulePathSize) {
    g_module_path[0] = '\0';
    return;
  }
  std::memcpy(g_module_path, path.c_str(), path.size() + 1);
}

std::unique_ptr<char16_t[]> MapModulePath() {
  const char* path = GetModulePath();
  const size_t length = std::strlen(path);
  std::unique_ptr<char16_t[]> wide(new char16_t[length + 1]);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(path[i]);
    wide[i] = byte < 0x80 ? byte : static_cast<char16_t>(0xF800 | byte);
  }
  wide[length] = 0;
  return wide;
}

}  // namespace

const char* GetModulePath() {
  if (g_module_path[0] == '\0') FindOwnFile();
  if (g_module_path[0] == '\0') {
    const ssize_t length = readlink(kSelfExecutable, g_module_path, kModulePathSize - 1);
    g_module_path[length > 0 ? length : 0] = '\0';
  }
  return g_module_path;
}

Processor::String GetModulePathWidened() { return Processor::String(GetModulePath()); }

const char16_t* GetModulePathW() {
  static const std::unique_ptr<char16_t[]> path = MapModulePath();
  return path.get();
}
