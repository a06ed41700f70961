#pragma once
// A count of milliseconds as hours, minutes and seconds ("01:02:03", optionally "01:02:03.004").
// Hours are not limited to 24.
#include <cstdint>

namespace Processor {

class String;

class TimeSpanFormat {
 public:
  // A new format, owned by the caller.
  static TimeSpanFormat* Create();

  virtual ~TimeSpanFormat();
  // Writes the time text into `out`, replacing what it held, and returns its length: hours with at
  // least two digits, minutes and seconds with two, and with `with_millis` a point and three digits
  // of milliseconds.
  virtual int32_t Format(String& out, uint32_t milliseconds, bool with_millis) = 0;
};

}  // namespace Processor
