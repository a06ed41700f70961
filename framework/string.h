#pragma once
// UTF-16 text of the library: Processor::String and the UTF-8 conversions at the library's edges.
// Raw-buffer templates and the other text operations are in framework/string_util.h.
#include <unicode/unistr.h>

#include <cstdint>
#include <string>

#include "framework/export.h"

namespace Processor {

// The common text type: ICU's UnicodeString with a virtual table and type information of its own.
// It adds no fields; lengths are counted in UTF-16 units and a string may be bogus (ICU's invalid
// state).
class HALVANE_EXPORT String : public icu::UnicodeString {
 public:
  String() = default;
  String(const char16_t* text);  // NUL-terminated; null gives the empty string
  String(const char16_t* text, int32_t length);
  String(const char* text);  // 8-bit, each byte widened to one unit; null gives empty
  String(const String& other) = default;
  String(const icu::UnicodeString& other) : icu::UnicodeString(other) {}
  String& operator=(const String& other) = default;
  ~String() override;

  // A NUL-terminated buffer of the string, owned by it and valid until it changes; the terminator
  // is written in place, growing the buffer when needed. Null for a bogus string.
  const char16_t* c_str() { return getTerminatedBuffer(); }

  // The read-only units, not necessarily terminated. Null for a bogus string.
  const char16_t* GetBuffer() const { return getBuffer(); }

  bool IsEmpty() const { return length() == 0; }

  // Exact equality: the same length and the same units. Two bogus strings are equal; a bogus and a
  // valid one are not. A null text counts as empty.
  bool operator==(const String& other) const {
    return static_cast<const icu::UnicodeString&>(*this) == other;
  }
  bool operator==(const char16_t* text) const;
  bool operator!=(const String& other) const { return !(*this == other); }
  bool operator!=(const char16_t* text) const { return !(*this == text); }

  // Code-unit order: the order of String keys in ordered containers.
  bool operator<(const String& other) const { return compare(other) < 0; }
};

// Replaces the content of `target` with `length` units of `source` from `start`; start and length
// are clamped to the source.
void ExtractSubstring(const String& source, int32_t start, int32_t length, String& target);

}  // namespace Processor

// The UTF-16 standard string of the library's raw-text interfaces.
using WString = std::u16string;

// UTF-8 conversions of the dynamic loader and of serialized errors. They stop at the first NUL or
// after `count` units (bytes); a count of -1 means up to the NUL, and a null text is empty. The
// output is cleared first.
//
// WideToUtf8 writes one to three bytes per unit; surrogate units are encoded one by one (a pair
// becomes six bytes). It always returns true.
bool WideToUtf8(std::string& out, const char16_t* text, int count);
// Utf8ToWide decodes one- to three-byte sequences without overlong forms; each byte it cannot
// decode (a stray continuation byte, C0, C1, F0 and above, a cut sequence) becomes '?', decoding
// goes on with the next byte, and the result is false. Four-byte sequences are not supported.
bool Utf8ToWide(WString& out, const char* text, int count);
