/*
 * Turns failed system calls and refused paths into Common::Error values. MakeErrnoError translates
 * errno, using the caller's defaults for values it does not list. The two refusals share the
 * access-denied code and differ by tag, which IsVolumeRefusal looks for along the chain of causes.
 */
#include "fileobj/posix_error.h"

#include <cerrno>
#include <memory>

#include "fileobj/name_conversion.h"

namespace {

// Other access errors must not use these two values, or IsVolumeRefusal would take them for
// refusals.
constexpr uint64_t kTagOutside = 0x2f7b93d04ac6e518ULL;
constexpr uint64_t kTagThroughLink = 0xc83e16a9f502d74bULL;

// An access error whose text names the 8-bit `path` and says `why`.
Common::Error PathError(uint64_t tag, const std::string& path, const char16_t* why) {
  // If the conversion gives null, the text keeps empty quotes.
  std::unique_ptr<char16_t[]> wide(NarrowToWide(path.c_str()));
  std::u16string text = u"The path '";
  if (wide) text += wide.get();
  text += u"' ";
  text += why;
  return Common::Error(tag, FileErrAccessDenied, text.c_str());
}

}  // namespace

Common::Error MakeOutsideVolumeError(const std::string& path) {
  return PathError(kTagOutside, path, u"leads outside the volume.");
}

Common::Error MakeThroughLinkError(const std::string& path) {
  return PathError(kTagThroughLink, path,
                   u"is a symbolic link; a file of the volume is never written through one.");
}

bool IsVolumeRefusal(const Common::Error& error) {
  // Starts at the outer error, so a refusal wrapped in another error is still found; code 0 ends
  // the chain.
  for (Common::Error link = error; link.Code() != 0; link = link.GetCause()) {
    if (link.Code() != FileErrAccessDenied) continue;
    if (link.GetTag() == kTagOutside || link.GetTag() == kTagThroughLink) return true;
  }
  return false;
}

Common::Error MakeErrnoError(uint64_t tag, uint32_t default_code,
                             FileErrorMessage default_message) {
  // Copied first, since later calls may change errno and the cause must hold the failed call's
  // value.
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
    // EIO, for example, keeps the caller's default code, but its number is still recorded as the
    // cause.
    default:
      break;
  }
  Common::Error error = MakeFileError(tag, code, message);
  error.SetErrnoCause(errno_value);
  return error;
}
