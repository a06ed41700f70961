#pragma once
// Helpers for the tests of file objects: the catalog texts of the file-object layer and a readable
// form of an object's error.
#include <cstdint>
#include <string>

#include "fileobj/file_object.h"
#include "framework/error.h"
#include "framework/message_catalog.h"
#include "framework/string.h"
#include "message_ids.h"

namespace halvane_test {

// Stands in for the catalog loader in test programs that run without the resource archive: fills
// the catalog entries that the file-object layer reads, as the shipped catalog holds them, wherever
// the entry is still empty. Entries that a loaded catalog provides are left alone.
inline void InstallFileCatalogTexts() {
  static const struct {
    uint32_t index;
    const char16_t* text;
  } kTexts[] = {
      {MessageId::kFileAccessDenied, u"Access to the file is denied."},
      {MessageId::kFileAlreadyExists, u"The file (folder) already exists."},
      {MessageId::kCanceled, u"Canceled."},
      {MessageId::kFileCorrupted, u"The file is corrupted."},
      {MessageId::kFileCreateError, u"Error occurred while creating the file."},
      {MessageId::kDiskFull, u"The disk is full."},
      {MessageId::kEndOfFile, u"The end of the file has been reached."},
      {MessageId::kFileDoesNotExist, u"The specified file does not exist."},
      {MessageId::kNotLastVolume, u"This is not the last volume of the backup archive."},
      {MessageId::kDriveNotReady, u"The drive is not ready."},
      {MessageId::kFileOpenError, u"Error occurred while opening the file."},
      {MessageId::kOutOfMemory, u"Not enough memory to complete the operation."},
      {MessageId::kFileReadOnly, u"The file is read-only."},
      {MessageId::kFileReadError, u"Error occurred while reading the file."},
      {MessageId::kFileDeleteError, u"Error occurred while deleting the file."},
      {MessageId::kFileRenameError, u"Error occurred while renaming the file."},
      {MessageId::kFileSeekError, u"Error occurred while searching in the file."},
      {MessageId::kOperationNotSupported, u"The operation is not supported."},
      {MessageId::kFileWriteError, u"Error occurred while writing the file."},
      {MessageId::kBackupAccessDenied, u"Access to the file is denied."},
      {MessageId::kBackupAlreadyExists, u"The file or folder already exists."},
      {MessageId::kBackupFailed, u"Failed to back up the file (folder)."},
      {MessageId::kBackupCanceled, u"Canceled."},
      {MessageId::kBackupCorrupted, u"The file is corrupted."},
      {MessageId::kBackupCreateError, u"Error occurred while creating the file."},
      {MessageId::kBackupDeviceBusy, u"Device is busy."},
      {MessageId::kBackupDiskFull, u"Disk is full."},
      {MessageId::kBackupEndOfFile, u"End of file has been encountered."},
      {MessageId::kBackupLockFailed, u"Failed to lock the file."},
      {MessageId::kBackupNetworkDisconnected, u"Network disconnected."},
      {MessageId::kBackupNetworkTimeout, u"Network disconnected by timeout."},
      {MessageId::kBackupFileDoesNotExist, u"Specified file does not exist."},
      {MessageId::kBackupNotLastVolume, u"This is not the last volume of the backup archive."},
      {MessageId::kBackupDriveNotReady, u"The drive is not ready."},
      {MessageId::kBackupOpenError, u"Error occurred while opening the file."},
      {MessageId::kBackupOutOfMemory, u"Insufficient memory to complete the operation."},
      {MessageId::kBackupReadOnly, u"The file is read-only."},
      {MessageId::kBackupReadError, u"Error occurred while reading the file."},
      {MessageId::kBackupDeleteError, u"Error occurred while deleting the file."},
      {MessageId::kBackupRenameError, u"Error occurred while renaming the file."},
      {MessageId::kRestoreFailed, u"Failed to restore the file (folder)."},
      {MessageId::kBackupSeekError, u"Error occurred while searching in the file."},
      {MessageId::kBackupNotSupported, u"Operation is not supported."},
      {MessageId::kBackupWriteError, u"Error occurred while writing to the file."},
  };
  for (const auto& entry : kTexts) {
    if (MessageCatalog[entry.index] == nullptr) MessageCatalog[entry.index] = entry.text;
  }
}

// The error's message in UTF-8, for comparisons that print readably.
inline std::string MessageOf(const Common::Error& error) {
  std::u16string message;
  error.GetMessage(message);
  std::string text;
  WideToUtf8(text, message.c_str(), static_cast<int>(message.size()));
  return text;
}

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  WideToUtf8(out, text.c_str(), static_cast<int>(text.size()));
  return out;
}

// An error of the given code, with no message, as a test object sets it.
inline Common::Error CodeOnly(uint32_t code) { return Common::Error(0x7e57, code); }

}  // namespace halvane_test
