#include "framework/string_util.h"

#include <strings.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cctype>
#include <cstring>
#include <limits>

namespace Processor {

NarrowToWide::NarrowToWide(const char* text) {
  if (text == nullptr) return;
  const size_t length = std::strlen(text);
  char16_t* wide = new char16_t[length + 1];
  for (size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  wide_.reset(wide);
}

void WideToNarrow::Assign(const char16_t* text) {
  if (text == nullptr) {
    narrow_.reset();
    return;
  }
  const size_t length = std::char_traits<char16_t>::length(text);
  char* narrow = new char[length + 1];
  for (size_t i = 0; i <= length; ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  narrow_.reset(narrow);
}

}  // namespace Processor

template <>
int string_len<char16_t>(const char16_t* text) {
  return u_strlen(text);
}

template <>
int string_len<char>(const char* text) {
  return static_cast<int>(std::strlen(text));
}

template <>
bool string_isspace<char16_t>(char16_t unit) {
  return u_isspace(unit);
}

template <>
bool string_isspace<char>(char unit) {
  return std::isspace(static_cast<unsigned char>(unit)) != 0;
}

template <>
const char16_t* string_chr<char16_t>(const char16_t* text, char16_t unit) {
  return u_strchr(text, unit);
}

template <>
const char* string_chr<char>(const char* text, char unit) {
  return std::strchr(text, unit);
}

template <>
int string_casecmp<char16_t>(const char16_t* a, const char16_t* b, int n) {
  if (n < 0) return u_strcasecmp(a, b, U_FOLD_CASE_DEFAULT);
  return u_strncasecmp(a, b, n, U_FOLD_CASE_DEFAULT);
}

template <>
int string_casecmp<char>(const char* a, const char* b, int n) {
  if (n < 0) return strcasecmp(a, b);
  return strncasecmp(a, b, static_cast<size_t>(n));
}

namespace {

char16_t AsciiLower(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

}  // namespace

bool EqualsIgnoringCase(const char16_t* a, const char16_t* b) {
  // Before the first unit outside ASCII, the folded texts are the lower-cased units one for one, so
  // an ASCII mismatch there is a mismatch of the folded texts as well.
  for (size_t i = 0;; ++i) {
    const char16_t x = a[i];
    const char16_t y = b[i];
    if (x >= 0x80 || y >= 0x80) return string_casecmp<char16_t>(a, b, -1) == 0;
    if (AsciiLower(x) != AsciiLower(y)) return false;
    if (x == 0) return true;
  }
}

bool EqualsIgnoringCase(const Processor::String& a, const Processor::String& b) {
  return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

const char16_t* string_spn(const char16_t* text, const char16_t* separators) {
  if (IsNullOrEmpty(text) || separators == nullptr) return nullptr;
  const char16_t* found = text + u_strcspn(text, separators);
  return *found != 0 ? found : nullptr;
}

char* StrDup(const char* text) {
  if (IsNullOrEmpty(text)) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

void WidenCopy(char16_t* destination, int capacity, const char* source, int count) {
  if (capacity <= 0) return;
  const int n = count < 0 ? 0 : std::min(count, capacity - 1);
  for (int i = 0; i < n; ++i) destination[i] = static_cast<unsigned char>(source[i]);
  destination[n] = 0;
}

void NarrowCopy(char* destination, int capacity, const char16_t* source, int count) {
  if (capacity <= 0) return;
  const int n = count < 0 ? 0 : std::min(count, capacity - 1);
  for (int i = 0; i < n; ++i) destination[i] = static_cast<char>(source[i] & 0xFF);
  destination[n] = 0;
}

bool SplitString(const char16_t* text, const char16_t* separators, std::vector<WString>& pieces) {
  if (IsNullOrEmpty(text)) return false;
  const char16_t* rest = text;
  for (const char16_t* separator = string_spn(rest, separators); separator != nullptr;
       separator = string_spn(rest, separators)) {
    pieces.emplace_back(rest, separator - rest);
    rest = separator + 1;
  }
  pieces.emplace_back(rest);
  return true;
}

namespace {

constexpr char16_t kBlank = u' ';

// The parse state of ParseUInt64: the radix in force, what has been seen, and the value so far.
struct NumberScan {
  int given_radix;
  int radix;
  bool seen_0x = false;
  bool seen_h = false;
  bool ended = false;  // a blank after the number: only blanks may follow
  int digits = 0;      // digits read since the last prefix
  uint64_t value = 0;
};

// Whether a radix-10 text ends in the 'h' of a trailing-h hexadecimal number. The first unit is
// never taken for the suffix, so 'h' alone stays a radix-10 text (and fails).
bool HasTrailingH(const char16_t* text) {
  int last = u_strlen(text) - 1;
  while (last > 0 && text[last] == kBlank) --last;
  return last > 0 && (text[last] == u'h' || text[last] == u'H');
}

// Takes one unit after the leading blanks; false ends the parse as a failure.
bool ScanUnit(NumberScan& scan, char16_t unit) {
  if (unit == kBlank) {
    scan.ended = true;
    return true;
  }
  if (scan.ended || scan.seen_h) return false;
  if (scan.given_radix == 10) {
    if (unit == u'h' || unit == u'H') {
      if (scan.seen_0x) return false;
      scan.seen_h = true;
      return true;
    }
    if (unit == u'x' || unit == u'X') {
      // A '0x' prefix: after at least one digit, while the value is still 0, once.
      if (scan.digits == 0 || scan.value != 0 || scan.seen_0x) return false;
      scan.seen_0x = true;
      scan.radix = 16;
      scan.digits = 0;
      return true;
    }
  }
  const int digit = DigitValue(unit);
  if (digit < 0 || digit >= scan.radix) return false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (scan.value > kMax / static_cast<uint64_t>(scan.radix)) return false;
  const uint64_t shifted = scan.value * static_cast<uint64_t>(scan.radix);
  if (static_cast<uint64_t>(digit) > kMax - shifted) return false;
  scan.value = shifted + static_cast<uint64_t>(digit);
  ++scan.digits;
  return true;
}

}  // namespace

bool ParseUInt64(uint64_t& out, const char16_t* text, int radix) {
  if (text == nullptr || radix < 2 || radix > 36) return false;
  if (radix == 10 && text[0] == 0) return false;
  NumberScan scan{radix, radix};
  if (radix == 10 && HasTrailingH(text)) scan.radix = 16;
  out = 0;
  const char16_t* p = text;
  while (*p == kBlank) ++p;
  for (; *p != 0; ++p) {
    if (!ScanUnit(scan, *p)) return false;
    out = scan.value;
  }
  return scan.digits > 0;
}

void FormatUInt32(char16_t* buffer, uint32_t value, unsigned flags) {
  char16_t* p = buffer;
  bool leading = true;
  for (uint32_t power = 1000000000; power >= 10; power /= 10) {
    const uint32_t digit = value / power % 10;
    if (digit != 0) leading = false;
    if (!leading) {
      *p++ = static_cast<char16_t>(u'0' + digit);
    } else if (flags & kFormatPadWithBlanks) {
      *p++ = kBlank;
    }
  }
  *p++ = static_cast<char16_t>(u'0' + value % 10);
  if (flags & kFormatTerminate) *p = 0;
}

namespace {

// Writes the low `digits` nibbles of `value`, high first, framed as `flags` asks.
void FormatHex(char* buffer, uint32_t value, int digits, unsigned flags) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  char* p = buffer;
  if (flags & (kHexPrefix0x | kHexSuffixH)) *p++ = '0';
  if (flags & kHexPrefix0x) *p++ = (flags & kHexUpperMarker) ? 'X' : 'x';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    *p++ = kHexDigits[(value >> shift) & 0xF];
  if (flags & kHexSuffixH) *p++ = (flags & kHexUpperMarker) ? 'H' : 'h';
  if (flags & kFormatTerminate) *p = 0;
}

}  // namespace

void ByteToHex(char* buffer, uint8_t value, unsigned flags) { FormatHex(buffer, value, 2, flags); }

void WordToHex(char* buffer, uint16_t value, unsigned flags) { FormatHex(buffer, value, 4, flags); }

void DWordToHex(char* buffer, uint32_t value, unsigned flags) {
  FormatHex(buffer, value, 8, flags);
}

const char* string_string(const char* text, const char* needle) { return std::strstr(text, needle); }

char16_t string_tolower(char16_t unit) { return static_cast<char16_t>(u_tolower(unit)); }

bool ToUpperInPlace(WString& text) {
  icu::UnicodeString upper(text.data(), static_cast<int32_t>(text.size()));
  upper.toUpper(icu::Locale::getRoot());
  if (upper.isBogus()) return false;
  text.assign(upper.getBuffer(), static_cast<size_t>(upper.length()));
  return true;
}

int32_t DigitValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'Z') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'z') return unit - u'a' + 10;
  return -1;
}
