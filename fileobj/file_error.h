#pragma once
// Error codes of the file-object layer (module 4) and their texts.
#include <cstdint>
#include <string>

#include "error_codes.h"
#include "framework/error.h"
#include "framework/export.h"
#include "message_ids.h"

// The codes are FileErrRead ... FileErrRestore of error_codes.h, (4 << 16) | number.
constexpr uint32_t kFileErrorFirst = FileErrRead;
constexpr uint32_t kFileErrorLast = FileErrRestore;

// Catalog entries of the messages with which file objects raise their errors.
enum FileErrorMessage : uint32_t {
  FileMsgAccessDenied = MessageId::kFileAccessDenied,
  FileMsgExists = MessageId::kFileAlreadyExists,
  FileMsgCanceled = MessageId::kCanceled,
  FileMsgCorrupt = MessageId::kFileCorrupted,
  FileMsgCreate = MessageId::kFileCreateError,
  FileMsgDiskFull = MessageId::kDiskFull,
  FileMsgEndOfFile = MessageId::kEndOfFile,
  FileMsgNotFound = MessageId::kFileDoesNotExist,
  FileMsgNotLastVolume = MessageId::kNotLastVolume,
  FileMsgNotReady = MessageId::kDriveNotReady,
  FileMsgOpen = MessageId::kFileOpenError,
  FileMsgNoMemory = MessageId::kOutOfMemory,
  FileMsgReadOnly = MessageId::kFileReadOnly,
  FileMsgRead = MessageId::kFileReadError,
  FileMsgDelete = MessageId::kFileDeleteError,
  FileMsgRename = MessageId::kFileRenameError,
  FileMsgSeek = MessageId::kFileSeekError,
  FileMsgNotSupported = MessageId::kOperationNotSupported,
  FileMsgWrite = MessageId::kFileWriteError,
};

// An error of `code` carrying the catalog message `message` (the catalog's own text, referenced,
// not copied). Before the catalog is loaded the message is empty.
HALVANE_EXPORT Common::Error MakeFileError(uint64_t tag, uint32_t code, FileErrorMessage message);

// The error's own message when it has a non-empty one; otherwise, for a code of the file-object
// layer, the layer's fallback text for that code (empty for 0x40018); otherwise, success included,
// the empty string.
HALVANE_EXPORT std::u16string GetErrorText(const Common::Error& error);

// Whether `error` or one of its causes is a refusal of a directory confined below a root (a path
// that leads outside the volume, or a file that would be written through a link; see
// fileobj/posix_dir.h): the volume itself, not the operation, is at fault, and callers treat it as
// a defect of what they were installing.
HALVANE_EXPORT bool IsVolumeRefusal(const Common::Error& error);
