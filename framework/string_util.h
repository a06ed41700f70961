#pragma once
// Text operations on raw buffers: owning array holders, plain widening and narrowing, string
// templates with one contract for UTF-16 units and 8-bit characters, splitting, number parsing and
// printing, fixed-width hexadecimal and upper-casing.
#include <cstdint>
#include <vector>

#include "framework/string.h"

// Owns one array allocated with new[] (or null) and frees it with delete[]. Not copyable.
template <typename T>
class ArrayHolder {
 public:
  explicit ArrayHolder(T* array = nullptr) : array_(array) {}
  ~ArrayHolder() { delete[] array_; }
  ArrayHolder(const ArrayHolder&) = delete;
  ArrayHolder& operator=(const ArrayHolder&) = delete;

  T* get() const { return array_; }

  // Frees the held array and holds `array` instead; holding the same pointer again does nothing.
  void reset(T* array = nullptr) {
    if (array == array_) return;
    delete[] array_;
    array_ = array;
  }

 private:
  T* array_;
};

namespace Processor {

// These two live in Processor because the global names belong to the code-page conversions of file
// names, which turn bytes into text through the process's code page. These do no code page at all.

// The UTF-16 widening of a NUL-terminated 8-bit text: each byte becomes the unit of the same value.
// get() is NUL-terminated, or null for a null text.
class NarrowToWide {
 public:
  explicit NarrowToWide(const char* text);
  NarrowToWide(const NarrowToWide&) = delete;
  NarrowToWide& operator=(const NarrowToWide&) = delete;

  const char16_t* get() const { return wide_.get(); }

 private:
  ArrayHolder<char16_t> wide_;
};

// The narrowing of a NUL-terminated UTF-16 text: each unit becomes its low byte. get() is
// NUL-terminated, or null for a null text or an empty holder.
class WideToNarrow {
 public:
  WideToNarrow() = default;
  explicit WideToNarrow(const char16_t* text) { Assign(text); }
  WideToNarrow(const WideToNarrow&) = delete;
  WideToNarrow& operator=(const WideToNarrow&) = delete;

  // Replaces the held text (if any) with the narrowing of `text`.
  void Assign(const char16_t* text);
  const char* get() const { return narrow_.get(); }

 private:
  ArrayHolder<char> narrow_;
};

}  // namespace Processor

// String templates: one instance for UTF-16 units (through ICU) and one for 8-bit characters
// (through the C library), with the same contract. Only these two instances exist.

// Length in units up to the NUL.
template <typename Unit>
int string_len(const Unit* text);
template <>
int string_len<char16_t>(const char16_t* text);
template <>
int string_len<char>(const char* text);

// White space: ICU u_isspace for UTF-16, the C class (space, \t, \n, \v, \f, \r) for 8-bit.
template <typename Unit>
bool string_isspace(Unit unit);
template <>
bool string_isspace<char16_t>(char16_t unit);
template <>
bool string_isspace<char>(char unit);

// The first occurrence of `unit` in the text, or null.
template <typename Unit>
const Unit* string_chr(const Unit* text, Unit unit);
template <>
const char16_t* string_chr<char16_t>(const char16_t* text, char16_t unit);
template <>
const char* string_chr<char>(const char* text, char unit);

// Compares ignoring case: the whole texts when n is -1, else at most n units. UTF-16 uses ICU's
// default case folding (no locale); 8-bit uses the POSIX comparison. 0 when equal, otherwise the
// sign of the difference.
template <typename Unit>
int string_casecmp(const Unit* a, const Unit* b, int n);
template <>
int string_casecmp<char16_t>(const char16_t* a, const char16_t* b, int n);
template <>
int string_casecmp<char>(const char* a, const char* b, int n);

// Whether the whole NUL-terminated texts are equal ignoring case, exactly as string_casecmp finds
// them. Pairs of ASCII units are compared directly, and only a text with other units goes through
// the folding comparison, since most names compared this way are ASCII.
bool EqualsIgnoringCase(const char16_t* a, const char16_t* b);

// The same for strings, over their whole lengths (a NUL inside them counts as a unit):
// icu::UnicodeString::caseCompare with ICU's default case folding.
bool EqualsIgnoringCase(const Processor::String& a, const Processor::String& b);

// Copies units until the source's NUL or n units, always writes a NUL after them and returns the
// number copied. The destination must hold n + 1 units.
template <typename Unit>
int string_ncpy(Unit* destination, const Unit* source, int n) {
  int copied = 0;
  while (copied < n && source[copied] != 0) {
    destination[copied] = source[copied];
    ++copied;
  }
  destination[copied] = 0;
  return copied;
}

// The first occurrence of `needle` in `text`, exact and case-sensitive, or null; an empty needle
// gives `text`. 8-bit only (strstr).
const char* string_string(const char* text, const char* needle);

// ICU's simple lower-case mapping of one unit (u_tolower).
char16_t string_tolower(char16_t unit);

// The first unit of the text that is one of the separator units, or null when there is none. A
// null or empty text gives null. UTF-16 only.
const char16_t* string_spn(const char16_t* text, const char16_t* separators);

// True for null or for a text whose first unit is NUL.
inline bool IsNullOrEmpty(const char16_t* text) { return text == nullptr || text[0] == 0; }
inline bool IsNullOrEmpty(const char* text) { return text == nullptr || text[0] == 0; }

// A NUL-terminated new[] copy owned by the caller; null for a null or empty text.
char* StrDup(const char* text);

// When capacity is above 0, copies min(count, capacity - 1) bytes widened to units (or units
// narrowed to their low byte) and writes a NUL after them. The copy does not stop at a NUL.
void WidenCopy(char16_t* destination, int capacity, const char* source, int count);
void NarrowCopy(char* destination, int capacity, const char16_t* source, int count);

// Appends the pieces of `text` between separator units to `pieces` (which is not cleared): 'a,,b'
// gives 'a', '' and 'b'; a leading or trailing separator gives an empty piece. Any unit of
// `separators` separates. A null or empty text returns false and appends nothing.
bool SplitString(const char16_t* text, const char16_t* separators, std::vector<WString>& pieces);

// Parses an unsigned 64-bit number in radix 10 or 16 with surrounding blanks (U+0020). With radix
// 10 two hexadecimal forms are read as well: a trailing 'h' ('1Fh') and a '0x' prefix after at
// least one zero ('0x1F', '00x1F'). At least one digit must follow the last prefix; overflow fails.
// `out` is set to 0 before the digits are read and holds the value accumulated so far, also on
// failure; a null text, an empty text in radix 10 or an unsupported radix fail with `out`
// untouched.
bool ParseUInt64(uint64_t& out, const char16_t* text, int radix);

// The value of a digit in a radix up to 36: '0'-'9' give 0-9, 'A'-'Z' and 'a'-'z' give 10-35; any
// other unit gives -1.
int32_t DigitValue(char16_t unit);

// Flags of FormatUInt32 and the hexadecimal formatters.
constexpr unsigned kFormatPadWithBlanks = 0x01;  // FormatUInt32: leading zeros become blanks
constexpr unsigned kFormatTerminate = 0x04;      // write a NUL after the text
constexpr unsigned kHexUpperMarker = 0x10;       // 'X' and 'H' instead of 'x' and 'h'
constexpr unsigned kHexPrefix0x = 0x20;          // '0x' before the digits
constexpr unsigned kHexSuffixH = 0x40;           // '0' before and 'h' after the digits

// Writes the decimal digits of `value` from the start of `buffer` without leading zeros; with
// kFormatPadWithBlanks the leading zeros are blanks, so the text is 10 units wide. The buffer must
// hold 11 units.
void FormatUInt32(char16_t* buffer, uint32_t value, unsigned flags);

// Write two, four or eight upper-case hexadecimal digits, high part first, with the optional
// prefix, suffix and NUL of `flags`. The buffer must hold the digits plus 4 bytes.
void ByteToHex(char* buffer, uint8_t value, unsigned flags);
void WordToHex(char* buffer, uint16_t value, unsigned flags);
void DWordToHex(char* buffer, uint32_t value, unsigned flags);

// Upper-cases the text with ICU's full upper-case mapping of the root locale, so that names
// compared with stored data (section names, hive name hashes) do not depend on the process's
// locale. Returns false and leaves the text unchanged when ICU gives no result.
bool ToUpperInPlace(WString& text);
