/*
 * Joins relative names to a configurable root and opens or reads what lies there. The directory
 * openers build on each other: one joins the path and opens it, the stricter one also probes the
 * result.
 */
#include "hwdetect/hardware_sources.h"

#include <unistd.h>

#include "fileobj/current_dir.h"
#include "framework/system_locations.h"

std::string HardwarePath(const char* relative) {
  const char* root = GetSystemLocations().hardware_root;
  std::string path = root != nullptr && root[0] != 0 ? root : "/";
  // A root of "/fixture" with "proc" gives "/fixture/proc"; a null or empty root gives "/proc".
  if (path.back() != '/') path += '/';
  return path + relative;
}

std::unique_ptr<i_dir> OpenHardwareDir(const char* relative) {
  rio_dir* current = GetCurrentDirObject();
  if (current == nullptr) return nullptr;
  // The file-object layer names files in UTF-16; every byte of the path becomes one unit.
  const std::string path = HardwarePath(relative);
  const std::u16string wide(path.begin(), path.end());
  std::unique_ptr<i_dir> dir(current->OpenDir(wide.c_str()));
  if (dir == nullptr) Common::DiscardError(TakeError(*current));
  return dir;
}

std::unique_ptr<i_dir> OpenExistingHardwareDir(const char* relative) {
  std::unique_ptr<i_dir> dir = OpenHardwareDir(relative);
  if (dir == nullptr) return nullptr;
  // A non-null object does not prove that the directory exists, so reading its own entry is the
  // test.
  const std::unique_ptr<i_dir::iterator> self(dir->StatSelf());
  if (self == nullptr || !self->good()) return nullptr;
  return dir;
}

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) close(fd_);
}

size_t ReadFully(int fd, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
