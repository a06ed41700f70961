// Fuzz target of the PE header reader of the target platform: whatever ntdll.dll holds, the
// reader returns a platform or throws the platform error, and nothing else.
//
// Input: the whole ntdll.dll. It is written into a private folder as the file the POSIX directory
// finds under the name System32\ntdll.dll (that directory takes the backslash as part of a name).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fileobj/current_dir.h"
#include "fileobj/dir.h"
#include "framework/error.h"
#include "hwdetect/target_platform.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A folder of this process, made exclusively with mode 0700 and a random name, removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/pe-fuzz-XXXXXX";
    Check(mkdtemp(&pattern[0]) != nullptr);
    return pattern;
  }();
  return folder;
}

std::string ImagePath() { return Folder() + "/System32\\ntdll.dll"; }

void RemoveFolder() {
  unlink(ImagePath().c_str());
  rmdir(Folder().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The folder is made before the exit handler is registered, so it is still there when the
  // handler runs.
  static const bool registered = !Folder().empty() && atexit(RemoveFolder) == 0;
  static_cast<void>(registered);
  const int fd =
      open(ImagePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  Check(fd >= 0);
  Check(write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);
  const std::u16string path(Folder().begin(), Folder().end());
  const std::unique_ptr<rio_dir> dir(GetCurrentDirObject()->OpenDir(path.c_str()));
  Check(dir != nullptr);
  try {
    const Platform platform = DetectPlatform(dir.get());
    Check(platform >= PlatformNone && platform <= PlatformX64);
  } catch (const Common::Error& error) {
    Check(error.Code() == ErrorPlatformDetection);
  }
  return 0;
}
