#pragma once
// Helpers for the tests of file objects: the catalog texts of the file-object layer and a readable
// form of an object's error.
#include <cstdint>
#include <string>

#include "fileobj/file_object.h"
#include "framework/error.h"
#include "framework/message_catalog.h"
#include "framework/string.h"

namespace halvane_test {

// Stands in for the catalog loader in test programs that run without the resource archive: fills
// the catalog entries that the file-object layer reads, as the shipped catalog holds them, wherever
// the entry is still empty. Entries that a loaded catalog provides are left alone.
inline void InstallFileCatalogTexts() {
  static const struct {
    uint32_t index;
    const char16_t* text;
  } kTexts[] = {
      {499, u"Access to the file is denied."},
      {500, u"The file (folder) already exists."},
      {504, u"Canceled."},
      {505, u"The file is corrupted."},
      {506, u"Error occurred while creating the file."},
      {509, u"The disk is full."},
      {512, u"The end of the file has been reached."},
      {518, u"The specified file does not exist."},
      {519, u"This is not the last volume of the backup archive."},
      {520, u"The drive is not ready."},
      {522, u"Error occurred while opening the file."},
      {523, u"Not enough memory to complete the operation."},
      {525, u"The file is read-only."},
      {526, u"Error occurred while reading the file."},
      {527, u"Error occurred while deleting the file."},
      {528, u"Error occurred while renaming the file."},
      {530, u"Error occurred while searching in the file."},
      {532, u"The operation is not supported."},
      {533, u"Error occurred while writing the file."},
      {883, u"Access to the file is denied."},
      {884, u"The file or folder already exists."},
      {885, u"Failed to back up the file (folder)."},
      {886, u"Canceled."},
      {887, u"The file is corrupted."},
      {888, u"Error occurred while creating the file."},
      {889, u"Device is busy."},
      {890, u"Disk is full."},
      {891, u"End of file has been encountered."},
      {892, u"Failed to lock the file."},
      {893, u"Network disconnected."},
      {894, u"Network disconnected by timeout."},
      {896, u"Specified file does not exist."},
      {897, u"This is not the last volume of the backup archive."},
      {898, u"The drive is not ready."},
      {900, u"Error occurred while opening the file."},
      {901, u"Insufficient memory to complete the operation."},
      {902, u"The file is read-only."},
      {903, u"Error occurred while reading the file."},
      {904, u"Error occurred while deleting the file."},
      {905, u"Error occurred while renaming the file."},
      {906, u"Failed to restore the file (folder)."},
      {907, u"Error occurred while searching in the file."},
      {908, u"Operation is not supported."},
      {909, u"Error occurred while writing to the file."},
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
