#include "fileobj/file_object.h"

#include "fileobj/file_error.h"

namespace {

// The host reads the error of an object it did not make: one error handle after the table pointer.
static_assert(sizeof(Common::Error) == sizeof(void*), "an error is one record pointer");
static_assert(sizeof(file_object) == 2 * sizeof(void*), "table pointer, then the error");
#if defined(__i386__)
static_assert(sizeof(file_object) == 8, "the host's layout of file_object");
#endif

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
