#pragma once
// Number formats: numeric Processor::Variant values to text and text back to numbers. A radix
// format of our own writes plain decimal or upper-case hexadecimal digits; a wrapper of an ICU
// number format gives the default locale's presentation or an ICU decimal pattern.
//
// Instances are not synchronised, but Format and Parse do not change them, so one instance may be
// shared by threads once it is built.
#include <unicode/uversion.h>

#include <cstdint>

U_NAMESPACE_BEGIN
class Formattable;
class NumberFormat;
U_NAMESPACE_END

namespace Processor {

class String;
class Variant;

class NumberFormat {
 public:
  // Kind 0: the default locale's ICU number format; 1: radix 16; any other: radix 10. The caller
  // owns the result.
  static NumberFormat* Create(uint32_t kind);

  // Writes the value's text into `out`, replacing what it held, and returns the text's length.
  // Returns 0 with an empty `out` for a value the format does not take.
  virtual int32_t Format(String& out, const Variant& value, int32_t min_digits) const = 0;
  // Reads a number at the start of `text`; stores the count of code units used when `count` is not
  // null. Never fails: text that does not begin with a number gives 0 and a count of 0.
  virtual double Parse(const String& text, uint32_t* count) const = 0;
  // The most decimals that later formatting shows (ICU formats only).
  virtual void SetMaximumFractionDigits(int32_t count) = 0;
  virtual ~NumberFormat();
};

// Plain digits in radix 10 or 16 ("0123456789ABCDEF"), for TLong, TULong, TLong64 and TULong64
// values; a TLong is read as its 32-bit pattern, so -1 prints as FFFFFFFF or 4294967295.
class NumberFormatHEX : public NumberFormat {
 public:
  explicit NumberFormatHEX(int32_t radix) : radix_(radix) {}

  int32_t Format(String& out, const Variant& value, int32_t min_digits) const override;
  // Decimal digits in the format's radix; "0x" after a leading zero switches to radix 16, a sign
  // may come first. Stops at the first character that does not fit.
  double Parse(const String& text, uint32_t* count) const override;
  void SetMaximumFractionDigits(int32_t count) override;

  // Writes the digits into the start of `buffer` without a terminator and returns their count, at
  // least `min_digits` of them (zeros in front) as far as the capacity allows. A buffer too small
  // keeps the low-order digits; a capacity of 0 or less writes nothing and returns 0.
  virtual int32_t FormatToBuffer(char16_t* buffer, int32_t capacity, const Variant& value,
                                 int32_t min_digits) const;

  // Enough for 64 bits in either radix.
  static constexpr int32_t kFormatCapacity = 33;

 private:
  int32_t radix_;
};

// An owned ICU number format. 64-bit values are printed by a radix-10 format instead (plain digits,
// no grouping); ICU sees only 32-bit numbers, doubles and dates.
class NumberFormatICU : public NumberFormat {
 public:
  // Adopts `format` (null: the format prints and parses nothing).
  explicit NumberFormatICU(icu::NumberFormat* format) : format_(format) {}
  ~NumberFormatICU() override;

  // An ICU DecimalFormat from `pattern` with the default locale's symbols.
  static NumberFormatICU* FromPattern(const String& pattern);

  int32_t Format(String& out, const Variant& value, int32_t min_digits) const override;
  double Parse(const String& text, uint32_t* count) const override;
  void SetMaximumFractionDigits(int32_t count) override;

  // The text as Format makes it, copied as ICU's UnicodeString::extract copies into a UTF-16
  // buffer: all of it when it fits, with a terminating NUL when there is room, nothing when it does
  // not fit. Returns the text's length either way.
  virtual int32_t FormatToBuffer(char16_t* buffer, int32_t capacity, const Variant& value,
                                 int32_t min_digits) const;

  // A new ICU Formattable for the value, or null for a tag that has none.
  static icu::Formattable* MakeFormattable(const Variant& value);

  NumberFormatICU(const NumberFormatICU&) = delete;
  NumberFormatICU& operator=(const NumberFormatICU&) = delete;

 private:
  icu::NumberFormat* format_;
};

}  // namespace Processor
