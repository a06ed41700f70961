/*
 * Turns numeric variants into text and reads numbers back, either with plain radix digits or
 * through ICU. The factory functions wrap a format that ICU failed to build as null, so callers
 * always get an object, and the ICU methods test for that null before use. In the ICU class,
 * Format and FormatToBuffer hand 64-bit values to a temporary radix-10 format; other values go
 * through a Formattable. The radix class does its work in FormatToBuffer, which its Format runs
 * directly on the string's own storage.
 */
#include "framework/number_format.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>

#include <cstring>
#include <memory>

#include "framework/string.h"
#include "framework/string_util.h"
#include "framework/variant.h"

namespace Processor {

namespace {

const char16_t kDigits[] = u"0123456789ABCDEF";

// The value as the radix formats read it; false for the tags they do not take.
bool RadixValue(const Variant& value, uint64_t* out) {
  switch (value.GetType()) {
    // The step through uint32_t prevents sign extension: widening -1 directly would print sixteen
    // F digits in radix 16 instead of eight.
    case Variant::TLong:
      *out = static_cast<uint32_t>(value.GetLong());
      return true;
    case Variant::TULong:
      *out = value.GetULong();
      return true;
    case Variant::TLong64:
      *out = static_cast<uint64_t>(value.GetLong64());
      return true;
    case Variant::TULong64:
      *out = value.GetULong64();
      return true;
    default:
      return false;
  }
}

// Copies `text` the way UnicodeString::extract copies into a UTF-16 buffer.
int32_t ExtractInto(const icu::UnicodeString& text, char16_t* buffer, int32_t capacity) {
  // ICU rejects a negative capacity as an illegal argument, while 0 only asks for the length. The
  // status is dropped because a returned length above the capacity already shows that the text did
  // not fit.
  UErrorCode status = U_ZERO_ERROR;
  if (capacity < 0) capacity = 0;
  return text.extract(buffer, capacity, status);
}

}  // namespace

NumberFormat::~NumberFormat() = default;

NumberFormat* NumberFormat::Create(uint32_t kind) {
  if (kind == 0) {
    UErrorCode status = U_ZERO_ERROR;
    icu::NumberFormat* format =
        icu::NumberFormat::createInstance(icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
      delete format;
      format = nullptr;
    }
    return new NumberFormatICU(format);
  }
  return new NumberFormatHEX(kind == 1 ? 16 : 10);
}

// The radix format.

int32_t NumberFormatHEX::FormatToBuffer(char16_t* buffer, int32_t capacity, const Variant& value,
                                        int32_t min_digits) const {
  // Digits come out lowest first, so they are written backwards from the end of the buffer and
  // then moved to the front. With 255, radix 16, capacity 33 and min_digits 4, "FF" takes position
  // to 31, two zeros take it to 29, and the count is 4. The capacity must therefore be the
  // buffer's real size even for short text.
  uint64_t number = 0;
  if (!RadixValue(value, &number) || capacity <= 0 || buffer == nullptr) return 0;
  const uint64_t radix = radix_ == 16 ? 16 : 10;
  int32_t position = capacity;
  // Testing after the first digit makes the value 0 print as "0" even when min_digits is 0.
  do {
    buffer[--position] = kDigits[number % radix];
    number /= radix;
  } while (number != 0 && position > 0);
  while (capacity - position < min_digits && position > 0) buffer[--position] = u'0';
  const int32_t count = capacity - position;
  // The ranges can overlap, which memcpy does not allow: four digits in a buffer of five move from
  // index 1 to index 0.
  std::memmove(buffer, buffer + position, count * sizeof(char16_t));
  return count;
}

int32_t NumberFormatHEX::Format(String& out, const Variant& value, int32_t min_digits) const {
  out.remove();
  // ICU leaves the string open for writing until releaseBuffer sets its length, so nothing may use
  // the string in between. The fixed capacity also cuts min_digits to 33.
  char16_t* buffer = out.getBuffer(kFormatCapacity);
  if (buffer == nullptr) return 0;
  const int32_t count = FormatToBuffer(buffer, kFormatCapacity, value, min_digits);
  out.releaseBuffer(count);
  return count;
}

// A small state machine over the characters. For "-0x1F" the sign is stored, the zero sets
// leading_zero, the x switches the radix to 16, and the digits give 1 and then 1 * 16 + 15 = 31;
// the result is -31 with a count of 5.
double NumberFormatHEX::Parse(const String& text, uint32_t* count) const {
  uint64_t radix = radix_ == 16 ? 16 : 10;
  double sign = 1.0;
  bool sign_seen = false;
  bool x_seen = false;
  bool leading_zero = false;
  bool digits_seen = false;
  uint64_t value = 0;
  uint32_t used = 0;
  const int32_t length = text.length();
  for (int32_t i = 0; i < length; ++i, ++used) {
    const char16_t c = text.charAt(i);
    if (c < u'+' || c > u'z' || c == u'.' || c == u',' || c == u'/') break;
    if (c == u'-' || c == u'+') {
      // A sign is accepted once and only before the first digit, so "12-3" stops at the minus and
      // gives 12.
      if (sign_seen || leading_zero || digits_seen) break;
      sign_seen = true;
      if (c == u'-') sign = -1.0;
      continue;
    }
    if (c == u'x' || c == u'X') {
      if (!leading_zero || x_seen) break;
      x_seen = true;
      radix = 16;
      continue;
    }
    const int32_t digit = ::DigitValue(c);
    // The first zero is only remembered, since it may begin an "0x" prefix; it adds nothing to the
    // value.
    if (!digits_seen && !leading_zero && digit == 0) {
      leading_zero = true;
      continue;
    }
    if (digit < 0 || static_cast<uint64_t>(digit) >= radix) break;
    value = value * radix + static_cast<uint64_t>(digit);  // modulo 2^64 by design
    digits_seen = true;
  }
  // A break skips the loop's increment, so the character that stopped the scan is not counted.
  if (count != nullptr) *count = used;
  // The magnitude stays unsigned until here; above 2^53 the conversion to double may round.
  return static_cast<double>(value) * sign;
}

void NumberFormatHEX::SetMaximumFractionDigits(int32_t) {}

// The ICU format.

NumberFormatICU::~NumberFormatICU() { delete format_; }

NumberFormatICU* NumberFormatICU::FromPattern(const String& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  auto* symbols = new icu::DecimalFormatSymbols(icu::Locale::getDefault(), status);
  // The format adopts the symbols, also when it fails.
  icu::DecimalFormat* format = new icu::DecimalFormat(pattern, symbols, status);
  // Deleting the format also frees the symbols it adopted.
  if (U_FAILURE(status)) {
    delete format;
    format = nullptr;
  }
  return new NumberFormatICU(format);
}

// The caller owns the result.
icu::Formattable* NumberFormatICU::MakeFormattable(const Variant& value) {
  switch (value.GetType()) {
    case Variant::TDate:
      return new icu::Formattable(value.GetDate().Milliseconds(), icu::Formattable::kIsDate);
    case Variant::TDouble:
      return new icu::Formattable(value.GetDouble());
    case Variant::TLong:
      return new icu::Formattable(value.GetLong());
    // Formattable has no unsigned constructor; int64_t keeps 4294967295 positive.
    case Variant::TULong:
      return new icu::Formattable(static_cast<int64_t>(value.GetULong()));
    case Variant::TString:
      return new icu::Formattable(value.GetString());
    case Variant::TLong64:
    case Variant::TULong64: {
      String digits;
      NumberFormatHEX(10).Format(digits, value, 0);
      return new icu::Formattable(digits);
    }
    default:
      return nullptr;
  }
}

int32_t NumberFormatICU::Format(String& out, const Variant& value, int32_t min_digits) const {
  // ICU appends to its output, so the old text must go first; this also leaves `out` empty on the
  // early returns.
  out.remove();
  const Variant::Type type = value.GetType();
  if (type == Variant::TLong64 || type == Variant::TULong64) {
    return NumberFormatHEX(10).Format(out, value, min_digits);
  }
  std::unique_ptr<icu::Formattable> formattable(MakeFormattable(value));
  if (formattable == nullptr || format_ == nullptr) return 0;
  UErrorCode status = U_ZERO_ERROR;
  format_->format(*formattable, out, status);
  if (U_FAILURE(status)) out.remove();
  return out.length();
}

int32_t NumberFormatICU::FormatToBuffer(char16_t* buffer, int32_t capacity, const Variant& value,
                                        int32_t min_digits) const {
  const Variant::Type type = value.GetType();
  if (type == Variant::TLong64 || type == Variant::TULong64) {
    return NumberFormatHEX(10).FormatToBuffer(buffer, capacity, value, min_digits);
  }
  String text;
  Format(text, value, min_digits);
  return ExtractInto(text, buffer, capacity);
}

double NumberFormatICU::Parse(const String& text, uint32_t* count) const {
  if (format_ == nullptr) {
    if (count != nullptr) *count = 0;
    return 0.0;
  }
  // A new Formattable holds the long 0 and a failed parse leaves the position at 0, so unreadable
  // text gives 0 with a count of 0.
  icu::Formattable result;
  icu::ParsePosition position(0);
  format_->parse(text, result, position);
  if (count != nullptr) *count = static_cast<uint32_t>(position.getIndex());
  switch (result.getType()) {
    case icu::Formattable::kLong:
      return result.getLong();
    case icu::Formattable::kInt64:
      return static_cast<double>(result.getInt64());
    case icu::Formattable::kDouble:
      return result.getDouble();
    default:
      return 0.0;
  }
}

// This changes the ICU object, so call it before threads share the format.
void NumberFormatICU::SetMaximumFractionDigits(int32_t count) {
  if (format_ != nullptr) format_->setMaximumFractionDigits(count);
}

}  // namespace Processor
