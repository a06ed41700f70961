#include "fileobj/posix_error.h"

#include <cerrno>

Common::Error MakeErrnoError(uint64_t tag, uint32_t default_code,
                             FileErrorMessage default_message) {
  const int errno_value = errno;
  uint32_t code = default_code;
  FileErrorMessage message = default_message;
  switch (errno_value) {
    case ENOENT:
      code = FileErrNotFound;
      message = FileMsgNotFound;
      break;
    case ENOMEM:
      code = FileErrNoMemory;
      message = FileMsgNoMemory;
      break;
    case EACCES:
      code = FileErrAccessDenied;
      message = FileMsgAccessDenied;
      break;
    case EBUSY:
    case ENODEV:
    case ENOMEDIUM:
      code = FileErrNotReady;
      message = FileMsgNotReady;
      break;
    case EEXIST:
      code = FileErrExists;
      message = FileMsgExists;
      break;
    case ENOSPC:
      code = FileErrDiskFull;
      message = FileMsgDiskFull;
      break;
    case EROFS:
      code = FileErrReadOnly;
      message = FileMsgReadOnly;
      break;
    default:
      break;
  }
  Common::Error error = MakeFileError(tag, code, message);
  error.SetErrnoCause(errno_value);
  return error;
}
