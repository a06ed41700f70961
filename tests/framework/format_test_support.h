#pragma once
// Helpers of the value and message-format tests: texts written in UTF-8 in the tests, compared in
// UTF-8 so that failures print readably.
#include <unicode/unistr.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "framework/message_format.h"
#include "framework/string.h"
#include "framework/variant.h"

namespace halvane_test {

// The quote character of message patterns, U+F800, in UTF-8.
#define HALVANE_Q "\xEF\xA0\x80"

inline std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  return text.toUTF8String(out);
}

inline Processor::String U(const std::string& utf8) {
  return Processor::String(icu::UnicodeString::fromUTF8(utf8));
}

// FormatMessageArgs of a UTF-8 pattern, as UTF-8.
inline std::string Format(const std::string& pattern,
                          std::initializer_list<Processor::Variant> args = {}) {
  const std::vector<Processor::Variant> values(args);
  return Utf8(
      Processor::FormatMessageArgs(U(pattern), values.data(), static_cast<int32_t>(values.size())));
}

}  // namespace halvane_test
