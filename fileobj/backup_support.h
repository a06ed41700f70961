#pragma once
// Private to the backup and restore streams: the callback that may be missing, reads that never
// report more than they were asked for, and errors that must not come back empty.
#include <cstdint>

#include "fileobj/backup_stream.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/file_object.h"
#include "framework/error.h"

// An entry type that no implementation here reports but that is backed up and restored like a
// regular file.
constexpr uint32_t kEntryTypeRegularAlias = 6;

// A request without a callback is never canceled.
inline bool BackupCanceled(file_backup_callback* callback) {
  return callback != nullptr && callback->IsCanceled();
}

// A request without a callback reports no progress.
inline void BackupProgress(file_backup_callback* callback, uint64_t bytes) {
  if (callback != nullptr) callback->Progress(bytes);
}

// Read of at most `size` bytes. A count above `size` (a faulty implementation) is cut to `size`, so
// that nobody reads beyond what was filled.
inline uint32_t ReadSome(i_file& file, void* buffer, uint32_t size) {
  uint32_t count = 0;
  file.Read(buffer, size, count);
  return count < size ? count : size;
}

// The object's error, taken out of it. An object that failed without saying why gets the error of
// `code` instead, so that a failure never reads as success.
inline Common::Error TakeErrorOr(file_object& object, uint64_t tag, uint32_t code,
                                 FileErrorMessage message) {
  Common::Error error = TakeError(object);
  if (error.Code() != 0) return error;
  return MakeFileError(tag, code, message);
}
