#include "fileobj/current_dir.h"

#include <unistd.h>

#include <cstdlib>

#include "fileobj/posix_dir.h"
#include "fileobj/watch_thread.h"

namespace {

constexpr size_t kPathBufferBytes = 4096;

posix_dir* current_dir = nullptr;

// The exit handler: the watch thread may be calling notifications that use directories, so it is
// stopped before the object goes.
void StopWatchThreadAndDestroyCurrentDir() {
  StopWatchThread();
  delete current_dir;
  current_dir = nullptr;
}

posix_dir* MakeCurrentDirObject() {
  char path[kPathBufferBytes] = {};
  if (getcwd(path, sizeof path) == nullptr) {
    path[0] = '/';
    path[1] = '\0';
  }
  current_dir = new posix_dir(path);
  atexit(StopWatchThreadAndDestroyCurrentDir);
  return current_dir;
}

}  // namespace

rio_dir* GetCurrentDirObject() {
  // The function-static initialisation makes the first call the only one that creates it.
  static posix_dir* const made = MakeCurrentDirObject();
  return made;
}
