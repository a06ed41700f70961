/*
 * Splits a millisecond count into fields by integer division and remainder, then prints each
 * through one shared number formatter into a scratch string that is appended to the output.
 */
#include "framework/time_span_format.h"

#include <memory>

#include "framework/number_format.h"
#include "framework/string.h"
#include "framework/variant.h"

namespace Processor {

namespace {

class TimeSpanFormatImpl : public TimeSpanFormat {
 public:
  int32_t Format(String& out, uint32_t milliseconds, bool with_millis) override;
};

void AppendDigits(String& out, const NumberFormat& digits, uint32_t value, int32_t min_digits) {
  String text;
  digits.Format(text, Variant(value), min_digits);
  out.append(text);
}

int32_t TimeSpanFormatImpl::Format(String& out, uint32_t milliseconds, bool with_millis) {
  out.remove();
  // For 3723004 the hours are 1, the remainder 123004 gives 2 minutes, 3004 gives 3 seconds, and 4
  // milliseconds are left.
  const uint32_t hours = milliseconds / 3600000u;
  const uint32_t minutes = milliseconds % 3600000u / 60000u;
  const uint32_t seconds = milliseconds % 60000u / 1000u;
  const uint32_t millis = milliseconds % 1000u;
  std::unique_ptr<NumberFormat> digits(NumberFormat::Create(2));
  AppendDigits(out, *digits, hours, 2);
  out.append(u':');
  AppendDigits(out, *digits, minutes, 2);
  out.append(u':');
  AppendDigits(out, *digits, seconds, 2);
  // Without this field the milliseconds are cut off, not rounded: 1999 still ends in 01.
  if (with_millis) {
    out.append(u'.');
    AppendDigits(out, *digits, millis, 3);
  }
  return out.length();
}

}  // namespace

TimeSpanFormat::~TimeSpanFormat() = default;

TimeSpanFormat* TimeSpanFormat::Create() { return new TimeSpanFormatImpl(); }

}  // namespace Processor
