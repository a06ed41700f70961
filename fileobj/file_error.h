#pragma once
// Error codes of the file-object layer (module 4) and their texts.
#include <cstdint>
#include <string>

#include "framework/error.h"
#include "framework/export.h"
#include "message_ids.h"

// Codes are (4 << 16) | number.
enum FileErrorCode : uint32_t {
  FileErrRead = 0x40001,             // read error
  FileErrEndOfFile = 0x40002,        // end of a file or of an enumeration
  FileErrWrite = 0x40003,            // write error
  FileErrDiskFull = 0x40004,         // disk full; short write
  FileErrSeek = 0x40005,             // seek error
  FileErrNoMemory = 0x40006,         // out of memory
  FileErrOpen = 0x40007,             // open error
  FileErrDelete = 0x40008,           // delete error
  FileErrRename = 0x40009,           // rename error
  FileErrCreate = 0x4000a,           // create error
  FileErrNotReady = 0x4000b,         // drive not ready
  FileErrReadOnly = 0x4000c,         // read-only
  FileErrCorrupt = 0x4000d,          // corrupted
  FileErrNotSupported = 0x4000e,     // operation not supported
  FileErrCanceled = 0x4000f,         // canceled
  FileErrBusy = 0x40010,             // device busy
  FileErrNotFound = 0x40011,         // no such file
  FileErrNotLastVolume = 0x40012,    // not the last volume of a backup archive
  FileErrExists = 0x40013,           // already exists
  FileErrAccessDenied = 0x40014,     // access denied; lock held elsewhere
  FileErrNetDisconnected = 0x40015,  // network disconnected
  FileErrNetTimeout = 0x40016,       // network timeout
  FileErrLockFailed = 0x40017,       // lock failed
  FileErrUnnamed = 0x40018,          // no meaning and no text
  FileErrBackup = 0x40019,           // back-up failed
  FileErrRestore = 0x4001a,          // restore failed
};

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
