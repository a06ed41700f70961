#pragma once
// Helpers of the Processor::Variant conversions (the conversions themselves are members of
// Variant: ToString, ToText, ToLong64, ToLong, ToDouble, TextToLong64, TextToLong, TextToDouble).
#include <cstdint>

namespace Processor {

class String;

// Base64 (RFC 4648, with padding, no line breaks) of [begin, end) into `out`, which must hold
// (count + 2) / 3 * 4 units; returns the end of what was written.
char16_t* Base64Encode(const uint8_t* begin, const uint8_t* end, char16_t* out);

// Reads a number from `text` without leading and trailing white space: it must begin with a
// decimal digit and be, as a whole, a decimal or 0x-hexadecimal integer, or a number with an
// optional size unit (times the unit's size). False for anything else.
bool ParseNumberText(const String& text, double* number);

}  // namespace Processor
