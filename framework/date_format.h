#pragma once
// Dates (Processor::Date) as text in ICU's default locale and time zone: a date, a time of day, or
// both, in one of four ICU styles, or in a fixed numeric form in UTC with the suffix "UNC"; and the
// parse of such texts back into dates.
//
// Styles: 0 short (also any value outside 0 to 4), 1 medium, 2 long, 3 full, 4 the fixed form
// "yyyy-MM-dd", "HH:mm:ss 'UNC'" or "yyyy-MM-dd HH:mm:ss 'UNC'" by kind. A format is fixed at
// construction and only read afterwards; it is not synchronised.
#include <unicode/uversion.h>

#include <cstdint>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace Processor {

class Date;
class String;

class DateFormat {
 public:
  // New formats of kind 0 (date), 1 (time of day) and 2 (date and time), owned by the caller.
  static DateFormat* CreateDate(int32_t style);
  static DateFormat* CreateTime(int32_t style);
  static DateFormat* CreateDateTime(int32_t style);

  // Appends the text of `date` to `out` and returns the output's length; returns 0, appending
  // nothing, on failure.
  virtual int32_t Format(String& out, const Date& date) = 0;
  // Parses `text` into `date`. Returns 0 (success, `date` set) or a failing ICU error code (7, the
  // memory error, when no time zone could be created); `date` is then unchanged.
  virtual int32_t Parse(const String& text, Date& date) = 0;
  virtual ~DateFormat();
};

class DateFormatICU : public DateFormat {
 public:
  enum Kind : uint32_t { kKindDate = 0, kKindTime = 1, kKindDateTime = 2 };
  static constexpr int32_t kStyleUtc = 4;

  DateFormatICU(uint32_t kind, int32_t style);
  ~DateFormatICU() override;

  int32_t Format(String& out, const Date& date) override;
  // A time of day is completed with today's date, a date with the current time of day (both in the
  // format's time zone); a date and time is taken as it stands.
  int32_t Parse(const String& text, Date& date) override;

  // Formats `date` and copies the first min(capacity, length) code units into `buffer`, without a
  // terminator; returns the full length.
  virtual int32_t FormatToBuffer(char16_t* buffer, uint32_t capacity, const Date& date);
  // Parses into a date that starts at 0; on success stores its whole seconds (truncated toward
  // zero). Returns the parse result.
  virtual int32_t ParseSeconds(const String& text, int32_t* seconds);

  DateFormatICU(const DateFormatICU&) = delete;
  DateFormatICU& operator=(const DateFormatICU&) = delete;

 private:
  int32_t CompleteParsedDate(double parsed, Date& date);

  icu::DateFormat* format_;  // null when ICU created none
  uint32_t kind_;
  int32_t style_;
};

}  // namespace Processor
