#pragma once
// Where detection finds the Linux sources it reads: every path is taken below the hardware root
// of framework/system_locations.h, so that a test can point the whole detection at a fixture
// tree. Private to hardware detection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"

// The 8-bit path of `relative` (no leading '/', such as "proc/bus/pci") below the hardware root.
std::string HardwarePath(const char* relative);

// A directory object of `relative` below the hardware root, opened through the process's
// current-directory object; null when there is none or the directory does not open. Like every
// POSIX directory it is not tested for existence here.
std::unique_ptr<i_dir> OpenHardwareDir(const char* relative);

// The same, but null unless the directory exists and its own entry can be read.
std::unique_ptr<i_dir> OpenExistingHardwareDir(const char* relative);

// A POSIX descriptor of a device or kernel file, closed with the object; -1 holds none.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes at the current position of `fd`, repeating the reads that come short
// (kernel files give at most a page per read); the count read, less than `size` at the end of
// the file or at the first read that fails.
size_t ReadFully(int fd, uint8_t* buffer, size_t size);
