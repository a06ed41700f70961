#pragma once
// The errors of the POSIX file objects (posix_dir, posix_file and their entry iterators), and the
// small system-call helpers they share.
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "fileobj/file_error.h"
#include "framework/error.h"

// The one translation of `errno` into an error of the file-object layer. Reads errno and builds the
// error of its code (ENOENT 0x40011, ENOMEM 0x40006, EACCES 0x40014, EBUSY/ENODEV/ENOMEDIUM
// 0x4000b, EEXIST 0x40013, ENOSPC 0x40004, EROFS 0x4000c) with the POSIX classes' catalog message,
// or of `default_code` and `default_message` for any other value. The errno value is attached as
// the error's cause.
Common::Error MakeErrnoError(uint64_t tag, uint32_t default_code, FileErrorMessage default_message);

// The refusals of a directory confined below a root (see posix_dir.h), both 0x40014 with a text
// that names the 8-bit `path`: it leads outside the volume, or it is a link that a file would be
// written through.
Common::Error MakeOutsideVolumeError(const std::string& path);
Common::Error MakeThroughLinkError(const std::string& path);
// IsVolumeRefusal (fileobj/file_error.h) recognises them.

// Calls `call` again for as long as it fails with EINTR. A signal handler that the host installs
// without SA_RESTART must not turn into a read, write or lock failure.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Splits signed milliseconds as the time requests carry them: seconds truncated toward zero, and
// the remainder (of the same sign) in microseconds.
inline timeval MillisecondsToTimeval(int64_t milliseconds) {
  timeval value;
  value.tv_sec = static_cast<time_t>(milliseconds / 1000);
  value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return value;
}
