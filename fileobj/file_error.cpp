#include "fileobj/file_error.h"

#include "framework/error_format.h"
#include "framework/message_catalog.h"
#include "message_ids.h"

namespace {

constexpr uint32_t kModule = 4;
constexpr uint32_t kModuleBase = kModule << 16;

// Catalog entries of the fallback texts, indexed by the code's number (code - 0x40000). 0 marks a
// code without a text (number 0 is not a code; 0x40018 has none).
constexpr uint32_t kFallbackText[] = {
    0,                                      // unused
    MessageId::kBackupReadError,            // 0x40001
    MessageId::kBackupEndOfFile,            // 0x40002
    MessageId::kBackupWriteError,           // 0x40003
    MessageId::kBackupDiskFull,             // 0x40004
    MessageId::kBackupSeekError,            // 0x40005
    MessageId::kBackupOutOfMemory,          // 0x40006
    MessageId::kBackupOpenError,            // 0x40007
    MessageId::kBackupDeleteError,          // 0x40008
    MessageId::kBackupRenameError,          // 0x40009
    MessageId::kBackupCreateError,          // 0x4000a
    MessageId::kBackupDriveNotReady,        // 0x4000b
    MessageId::kBackupReadOnly,             // 0x4000c
    MessageId::kBackupCorrupted,            // 0x4000d
    MessageId::kBackupNotSupported,         // 0x4000e
    MessageId::kBackupCanceled,             // 0x4000f
    MessageId::kBackupDeviceBusy,           // 0x40010
    MessageId::kBackupFileDoesNotExist,     // 0x40011
    MessageId::kBackupNotLastVolume,        // 0x40012
    MessageId::kBackupAlreadyExists,        // 0x40013
    MessageId::kBackupAccessDenied,         // 0x40014
    MessageId::kBackupNetworkDisconnected,  // 0x40015
    MessageId::kBackupNetworkTimeout,       // 0x40016
    MessageId::kBackupLockFailed,           // 0x40017
    0,                                      // 0x40018 no text
    MessageId::kBackupFailed,               // 0x40019
    MessageId::kRestoreFailed,              // 0x4001a
};
static_assert(sizeof(kFallbackText) / sizeof(kFallbackText[0]) == kFileErrorLast - kModuleBase + 1,
              "one entry for every code of the layer");

}  // namespace

Common::Error MakeFileError(uint64_t tag, uint32_t code, FileErrorMessage message) {
  return Common::Error(tag, code, CatalogText(message));
}

std::u16string GetErrorText(const Common::Error& error) {
  std::u16string text;
  error.GetMessage(text);
  if (!text.empty()) return text;
  const uint32_t code = error.Code();
  if (code < kFileErrorFirst || code > kFileErrorLast) return text;
  const uint32_t index = kFallbackText[code - kModuleBase];
  if (index == 0) return text;
  const char16_t* fallback = CatalogText(index);
  if (fallback != nullptr) text = fallback;
  return text;
}

namespace {

// The error formats show this layer's texts for its codes that were raised without a message.
[[maybe_unused]] const bool kFallbackRegistered =
    (Processor::RegisterErrorTextFallback(kModule, GetErrorText), true);

}  // namespace
