#include "framework/date_format.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>

#include "framework/string.h"
#include "framework/variant.h"

namespace Processor {

namespace {

icu::DateFormat::EStyle IcuStyle(int32_t style) {
  switch (style) {
    case 1:
    case DateFormatICU::kStyleUtc:
      return icu::DateFormat::kMedium;
    case 2:
      return icu::DateFormat::kLong;
    case 3:
      return icu::DateFormat::kFull;
    default:
      return icu::DateFormat::kShort;
  }
}

const char16_t* UtcPattern(uint32_t kind) {
  switch (kind) {
    case DateFormatICU::kKindDate:
      return u"yyyy-MM-dd";
    case DateFormatICU::kKindTime:
      return u"HH:mm:ss 'UNC'";
    default:
      return u"yyyy-MM-dd HH:mm:ss 'UNC'";
  }
}

icu::DateFormat* CreateIcuFormat(uint32_t kind, int32_t style) {
  const icu::DateFormat::EStyle icu_style = IcuStyle(style);
  const icu::Locale& locale = icu::Locale::getDefault();
  switch (kind) {
    case DateFormatICU::kKindDate:
      return icu::DateFormat::createDateInstance(icu_style, locale);
    case DateFormatICU::kKindTime:
      return icu::DateFormat::createTimeInstance(icu_style, locale);
    default:
      return icu::DateFormat::createDateTimeInstance(icu_style, icu::DateFormat::kMedium, locale);
  }
}

// The hour of day, minute and second of `time` in the calendar's zone.
struct TimeOfDay {
  int32_t hour;
  int32_t minute;
  int32_t second;
};

TimeOfDay ReadTimeOfDay(icu::Calendar& calendar, UErrorCode& status) {
  TimeOfDay time;
  time.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
  time.minute = calendar.get(UCAL_MINUTE, status);
  time.second = calendar.get(UCAL_SECOND, status);
  return time;
}

void SetTimeOfDay(icu::Calendar& calendar, const TimeOfDay& time) {
  calendar.set(UCAL_HOUR_OF_DAY, time.hour);
  calendar.set(UCAL_MINUTE, time.minute);
  calendar.set(UCAL_SECOND, time.second);
}

}  // namespace

DateFormat::~DateFormat() = default;

DateFormat* DateFormat::CreateDate(int32_t style) {
  return new DateFormatICU(DateFormatICU::kKindDate, style);
}

DateFormat* DateFormat::CreateTime(int32_t style) {
  return new DateFormatICU(DateFormatICU::kKindTime, style);
}

DateFormat* DateFormat::CreateDateTime(int32_t style) {
  return new DateFormatICU(DateFormatICU::kKindDateTime, style);
}

DateFormatICU::DateFormatICU(uint32_t kind, int32_t style)
    : format_(nullptr),
      kind_(kind <= kKindDateTime ? kind : kKindDateTime),
      style_(style >= 0 && style <= kStyleUtc ? style : 0) {
  format_ = CreateIcuFormat(kind_, style_);
  if (format_ == nullptr || style_ != kStyleUtc) return;
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format_);
  if (simple == nullptr) {
    delete format_;
    format_ = nullptr;
    return;
  }
  simple->applyPattern(icu::UnicodeString(UtcPattern(kind_)));
  // The fixed form shows UTC through a zone of its own, so the caller's date is never shifted and
  // the text is right in zones with daylight saving as well.
  simple->adoptTimeZone(icu::TimeZone::getGMT()->clone());
}

DateFormatICU::~DateFormatICU() { delete format_; }

int32_t DateFormatICU::Format(String& out, const Date& date) {
  if (format_ == nullptr) return 0;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (zone == nullptr) return 0;
  format_->format(date.Milliseconds(), out);
  return out.length();
}

int32_t DateFormatICU::Parse(const String& text, Date& date) {
  if (format_ == nullptr) return U_MEMORY_ALLOCATION_ERROR;
  UErrorCode status = U_ZERO_ERROR;
  const UDate parsed = format_->parse(text, status);
  if (U_FAILURE(status)) return status;
  return CompleteParsedDate(parsed, date);
}

// The text is read in the format's zone (UTC for the fixed form, the default zone otherwise); the
// day or time of day it gives is then placed in the default zone, so that a time of day names that
// hour on the local clock and a date is that day at the current local time of day.
int32_t DateFormatICU::CompleteParsedDate(double parsed, Date& date) {
  if (kind_ == kKindDateTime) {
    date = Date(parsed);
    return U_ZERO_ERROR;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> read(icu::Calendar::createInstance(
      format_->getTimeZone().clone(), icu::Locale::getDefault(), status));
  std::unique_ptr<icu::Calendar> local(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) return status;
  if (read == nullptr || local == nullptr) return U_MEMORY_ALLOCATION_ERROR;
  read->setTime(parsed, status);
  if (kind_ == kKindTime) {
    // The parsed time of day on today's date; the milliseconds stay the current ones.
    SetTimeOfDay(*local, ReadTimeOfDay(*read, status));
  } else {
    // The parsed day at the current time of day; the milliseconds are those of the parse.
    const TimeOfDay now = ReadTimeOfDay(*local, status);
    local->set(read->get(UCAL_YEAR, status), read->get(UCAL_MONTH, status),
               read->get(UCAL_DATE, status));
    local->set(UCAL_ERA, read->get(UCAL_ERA, status));
    SetTimeOfDay(*local, now);
    local->set(UCAL_MILLISECOND, read->get(UCAL_MILLISECOND, status));
  }
  const UDate result = local->getTime(status);
  if (U_FAILURE(status)) return status;
  date = Date(result);
  return U_ZERO_ERROR;
}

int32_t DateFormatICU::FormatToBuffer(char16_t* buffer, uint32_t capacity, const Date& date) {
  String text;
  Format(text, date);
  const uint32_t length = static_cast<uint32_t>(text.length());
  const uint32_t copied = std::min(capacity, length);
  if (copied > 0) text.extract(0, static_cast<int32_t>(copied), buffer);
  return static_cast<int32_t>(length);
}

int32_t DateFormatICU::ParseSeconds(const String& text, int32_t* seconds) {
  Date date;
  const int32_t result = Parse(text, date);
  if (result == U_ZERO_ERROR && seconds != nullptr) *seconds = date.Seconds();
  return result;
}

}  // namespace Processor
