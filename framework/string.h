#pragma once
// UTF-16 text of the library: Processor::String and the text utilities around it.
#include <string>

#include <unicode/unistr.h>

#include "framework/export.h"

namespace Processor {

// The common text type: ICU's UnicodeString with a virtual table and type information of its own.
class HALVANE_EXPORT String : public icu::UnicodeString {
 public:
  String() = default;
  String(const char16_t* text);             // NUL-terminated; null gives the empty string
  String(const char16_t* text, int32_t length);
  String(const char* text);                 // 8-bit, each byte widened to one unit; null gives empty
  String(const String& other) = default;
  String(const icu::UnicodeString& other) : icu::UnicodeString(other) {}
  String& operator=(const String& other) = default;
  ~String() override;
};

}  // namespace Processor

// The UTF-16 standard string of the library's raw-text interfaces.
using WString = std::u16string;

// UTF-8 conversions of the dynamic loader and of serialized errors. A count of -1 means up to the
// NUL. WideToUtf8 always succeeds; Utf8ToWide writes '?' for each byte it cannot decode and then
// returns false.
bool WideToUtf8(std::string& out, const char16_t* text, int count);
bool Utf8ToWide(WString& out, const char* text, int count);
