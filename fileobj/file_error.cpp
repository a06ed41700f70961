#include "fileobj/file_error.h"

#include "framework/error_format.h"
#include "framework/message_catalog.h"

namespace {

constexpr uint32_t kModule = 4;
constexpr uint32_t kModuleBase = kModule << 16;

// Catalog entries of the fallback texts, indexed by the code's number (code - 0x40000). 0 marks a
// code without a text (number 0 is not a code; 0x40018 has none).
constexpr uint32_t kFallbackText[] = {
    0,    // unused
    903,  // 0x40001 "Error occurred while reading the file."
    891,  // 0x40002 "End of file has been encountered."
    909,  // 0x40003 "Error occurred while writing to the file."
    890,  // 0x40004 "Disk is full."
    907,  // 0x40005 "Error occurred while searching in the file."
    901,  // 0x40006 "Insufficient memory to complete the operation."
    900,  // 0x40007 "Error occurred while opening the file."
    904,  // 0x40008 "Error occurred while deleting the file."
    905,  // 0x40009 "Error occurred while renaming the file."
    888,  // 0x4000a "Error occurred while creating the file."
    898,  // 0x4000b "The drive is not ready."
    902,  // 0x4000c "The file is read-only."
    887,  // 0x4000d "The file is corrupted."
    908,  // 0x4000e "Operation is not supported."
    886,  // 0x4000f "Canceled."
    889,  // 0x40010 "Device is busy."
    896,  // 0x40011 "Specified file does not exist."
    897,  // 0x40012 "This is not the last volume of the backup archive."
    884,  // 0x40013 "The file or folder already exists."
    883,  // 0x40014 "Access to the file is denied."
    893,  // 0x40015 "Network disconnected."
    894,  // 0x40016 "Network disconnected by timeout."
    892,  // 0x40017 "Failed to lock the file."
    0,    // 0x40018 no text
    885,  // 0x40019 "Failed to back up the file (folder)."
    906,  // 0x4001a "Failed to restore the file (folder)."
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
[[maybe_unused]] const bool kFallbackRegistered = (Processor::RegisterErrorTextFallback(kModule, GetErrorText), true);

}  // namespace
