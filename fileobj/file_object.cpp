#include "fileobj/file_object.h"

#include "fileobj/file_error.h"

namespace {

constexpr uint64_t kTagControl = 0xff0bd361aeb7771bULL;

}  // namespace

file_object::~file_object() = default;

void file_object::Control(RequestBlock* /*request*/) {
  // Gentler than the directory defaults: a pending error is the more useful one to keep.
  if (good()) SetError(MakeFileError(kTagControl, FileErrNotSupported, FileMsgNotSupported));
}

Common::Error TakeError(file_object& object) noexcept {
  Common::Error error = object.GetError();
  object.ClearError();
  return error;
}

bool AtEnd(const file_object& object) noexcept {
  return object.GetError().Code() == FileErrEndOfFile;
}
