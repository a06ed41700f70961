#include "framework/string.h"

#include "framework/string_util.h"

namespace Processor {

String::String(const char16_t* text) {
  if (text != nullptr) setTo(text, -1);
}

String::String(const char16_t* text, int32_t length) : icu::UnicodeString(text, length) {}

String::String(const char* text) {
  NarrowToWide wide(text);
  if (wide.get() != nullptr) setTo(wide.get(), -1);
}

String::~String() = default;

bool String::operator==(const char16_t* text) const {
  if (isBogus()) return false;
  if (text == nullptr) return isEmpty();
  return static_cast<const icu::UnicodeString&>(*this) ==
         icu::UnicodeString(true, text, -1);  // read-only alias, no copy
}

void ExtractSubstring(const String& source, int32_t start, int32_t length, String& target) {
  source.extract(start, length, target);
}

}  // namespace Processor

namespace {

bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Whether `i` is still inside the text: before the count (when one is given) and before the NUL.
bool InText(const char* text, int count, int i) { return (count < 0 || i < count) && text[i] != 0; }

}  // namespace

bool WideToUtf8(std::string& out, const char16_t* text, int count) {
  out.clear();
  if (text == nullptr) return true;
  for (int i = 0; (count < 0 || i < count) && text[i] != 0; ++i) {
    const unsigned unit = text[i];
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | unit >> 6);
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | unit >> 12);
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return true;
}

bool Utf8ToWide(WString& out, const char* text, int count) {
  out.clear();
  if (text == nullptr) return true;
  bool all_decoded = true;
  int i = 0;
  while (InText(text, count, i)) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      i += 1;
      continue;
    }
    // A continuation byte is read only when it lies inside the text, so a sequence cut by the count
    // or by the NUL is refused without reading past either.
    auto continuation = [&](int offset) {
      return InText(text, count, i + offset) &&
             IsContinuation(static_cast<unsigned char>(text[i + offset]));
    };
    if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
      const unsigned c1 = static_cast<unsigned char>(text[i + 1]);
      out += static_cast<char16_t>((lead & 0x1F) << 6 | (c1 & 0x3F));
      i += 2;
      continue;
    }
    if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2) &&
        (lead != 0xE0 || static_cast<unsigned char>(text[i + 1]) >= 0xA0)) {
      const unsigned c1 = static_cast<unsigned char>(text[i + 1]);
      const unsigned c2 = static_cast<unsigned char>(text[i + 2]);
      out += static_cast<char16_t>((lead & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F));
      i += 3;
      continue;
    }
    out += u'?';
    all_decoded = false;
    i += 1;
  }
  return all_decoded;
}
