#pragma once
// Helpers of the INF tests: parsing bytes, the tree as compact text, UTF-16LE file bytes.
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "inf/syntax/inf.h"
#include "tests/inf/syntax/memory_file.h"

namespace halvane_test {

inline std::string Utf8(const char16_t* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  icu::UnicodeString(text).toUTF8String(out);
  return out;
}

// The tree as text: "[NAME]" per section, then one line per entry: the key and each field,
// separated by '|'.
inline std::string Listing(const Inf& inf) {
  std::string out;
  for (int32_t s = 0; s < inf.GetSectionCount(); ++s) {
    const Section* section = inf.GetSection(s);
    out += "[" + Utf8(section->GetName()) + "]\n";
    for (int32_t e = 0; e < section->GetEntryCount(); ++e) {
      const SectionEntry* entry = section->GetEntry(e);
      out += Utf8(entry->GetKey());
      for (int32_t f = 0; f < entry->GetFieldCount(); ++f) out += "|" + Utf8(entry->GetField(f));
      out += "\n";
    }
  }
  return out;
}

inline std::unique_ptr<Inf> Parse(const std::string& bytes, uint8_t flags = 0,
                                  InfParseResult* result = nullptr,
                                  ParserFilter* filter = nullptr) {
  MemoryFile file(bytes);
  return std::unique_ptr<Inf>(ParseInf(&file, filter, result, flags));
}

// The bytes of a UTF-16LE file of `text`, with the byte-order mark FF FE unless `mark` is false.
inline std::string Utf16LeFile(const std::u16string& text, bool mark = true) {
  std::string bytes = mark ? std::string("\xFF\xFE") : std::string();
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace halvane_test
