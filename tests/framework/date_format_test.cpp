// Date formats (ICU styles and the fixed UTC form) and break iterators.
#include "framework/date_format.h"

#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "framework/break_iterator.h"
#include "framework/string.h"
#include "framework/variant.h"
#include "tests/framework/format_test_support.h"
#include "tests/framework/vtable_slot.h"

namespace {

using halvane_test::U;
using halvane_test::Utf8;
using Processor::Date;
using Processor::DateFormat;
using Processor::String;

// Makes `zone` ICU's default time zone for the life of the object.
class ScopedTimeZone {
 public:
  // createDefault hands over a copy that this object owns, while adoptDefault takes ownership of
  // the new zone, so that one is not deleted here.
  explicit ScopedTimeZone(const char* zone) : saved_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  // Ownership of the saved zone passes back to ICU, which is why there is no delete. Objects of
  // this class must end in reverse order of creation, as scopes make them do, or the wrong zone
  // would be restored.
  ~ScopedTimeZone() { icu::TimeZone::adoptDefault(saved_); }
  // A copy would hand the same saved zone to ICU twice.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  icu::TimeZone* saved_;
};

// coreutils' rendering of the fixed form.
std::string CoreutilsUtc(int64_t seconds, const char* format) {
  // For 1700000000 and "%Y-%m-%d" the shell runs date -u -d @1700000000 '+%Y-%m-%d'. The single
  // quotes keep a format with spaces in one argument, and error output is dropped so that a
  // failing command yields no text.
  const std::string command =
      "date -u -d @" + std::to_string(seconds) + " '+" + format + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty string stands for every failure, here and when the command prints nothing; the
  // fixed-form test takes it as a sign to skip.
  if (pipe == nullptr) return std::string();
  char line[128] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = read ? line : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Builds the expected text directly with ICU: kind 0 is a date, 1 a time of day, anything else
// both. In the combined form the style applies to the date alone and the time stays medium, so the
// library is expected to do the same.
std::string IcuText(int kind, icu::DateFormat::EStyle style, double milliseconds) {
  const icu::Locale& locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateFormat> format(
      kind == 0 ? icu::DateFormat::createDateInstance(style, locale)
      : kind == 1
          ? icu::DateFormat::createTimeInstance(style, locale)
          : icu::DateFormat::createDateTimeInstance(style, icu::DateFormat::kMedium, locale));
  icu::UnicodeString text;
  format->format(milliseconds, text);
  return Utf8(text);
}

// Uses the same kind numbers as IcuText, so one pair of kind and style drives both sides of a
// comparison. The caller owns the result.
DateFormat* Create(int kind, int32_t style) {
  return kind == 0   ? DateFormat::CreateDate(style)
         : kind == 1 ? DateFormat::CreateTime(style)
                     : DateFormat::CreateDateTime(style);
}

std::string FormatDate(int kind, int32_t style, double milliseconds) {
  std::unique_ptr<DateFormat> format(Create(kind, style));
  String out;
  format->Format(out, Date(milliseconds));
  return Utf8(out);
}

// Whole seconds throughout, as the formats compared here show no milliseconds. They include the
// epoch, a winter and a summer date, the leap day 2000-02-29 and a day before 1970.
const double kSamples[] = {0.0, 1700000000000.0, 1720000000000.0, 951782400000.0, -86400000.0};

TEST(DateFormatTest, IcuStylesMatchIcu) {
  // Indexed by the library's style number, which runs from short at 0 to full at 3. ICU's own
  // enumerators run the other way, so the number cannot simply be cast.
  const icu::DateFormat::EStyle styles[] = {icu::DateFormat::kShort, icu::DateFormat::kMedium,
                                            icu::DateFormat::kLong, icu::DateFormat::kFull};
  for (const char* zone : {"UTC", "America/New_York"}) {
    // Must be in place before either formatter is created, since both take their zone from ICU's
    // default.
    ScopedTimeZone scoped(zone);
    for (int kind = 0; kind < 3; ++kind) {
      for (int32_t style = 0; style < 4; ++style) {
        for (double when : kSamples) {
          EXPECT_EQ(FormatDate(kind, style, when), IcuText(kind, styles[style], when))
              << zone << " kind " << kind << " style " << style << " at " << when;
        }
      }
      // Styles outside 0 to 4 are short.
      EXPECT_EQ(FormatDate(kind, 9, 0.0), IcuText(kind, icu::DateFormat::kShort, 0.0));
      EXPECT_EQ(FormatDate(kind, -1, 0.0), IcuText(kind, icu::DateFormat::kShort, 0.0));
    }
  }
}

TEST(DateFormatTest, FixedFormIsUtcInEveryZone) {
  for (const char* zone :
       {"UTC", "America/New_York", "Europe/Berlin", "Etc/GMT-2", "Asia/Singapore"}) {
    ScopedTimeZone scoped(zone);
    for (double when : kSamples) {
      // The division is exact for these samples, including the negative one, so the cast does not
      // round.
      const int64_t seconds = static_cast<int64_t>(when / 1000.0);
      const std::string expected = CoreutilsUtc(seconds, "%Y-%m-%d %H:%M:%S UNC");
      // GTEST_SKIP returns from the whole test at the first sample, and the scoped object restores
      // the zone on the way out.
      if (expected.empty()) GTEST_SKIP() << "date(1) not available";
      EXPECT_EQ(FormatDate(2, 4, when), expected) << zone << " at " << when;
      EXPECT_EQ(FormatDate(0, 4, when), CoreutilsUtc(seconds, "%Y-%m-%d")) << zone;
      EXPECT_EQ(FormatDate(1, 4, when), CoreutilsUtc(seconds, "%H:%M:%S UNC")) << zone;
    }
  }
  // Two hours east of UTC: the fixed form stays at midnight, the medium style shows 02:00.
  ScopedTimeZone east("Etc/GMT-2");
  EXPECT_EQ(FormatDate(2, 4, 0.0), "1970-01-01 00:00:00 UNC");
  // Searches without the leading zero because the default locale decides between forms such as
  // "02:00:00" and "2:00:00 AM".
  EXPECT_NE(FormatDate(2, 1, 0.0).find("2:00:00"), std::string::npos);
}

TEST(DateFormatTest, FormatAppendsAndLeavesTheDate) {
  std::unique_ptr<DateFormat> format(DateFormat::CreateDateTime(4));
  String out(u"at ");
  Date date(1500.0);
  const int32_t length = format->Format(out, date);
  // The result is the length of the whole string, not of the appended part: 3 for "at " plus 23
  // for the date make 26.
  EXPECT_EQ(length, out.length());
  // The 1500 ms show as second 1, since the fraction is cut off and not rounded up.
  EXPECT_EQ(Utf8(out), "at 1970-01-01 00:00:01 UNC");
  EXPECT_EQ(date.Milliseconds(), 1500.0);

  Processor::DateFormatICU buffer_format(Processor::DateFormatICU::kKindDate, 4);
  char16_t buffer[12];
  // The filler shows which elements get written, so that an overrun or a terminator would be
  // noticed.
  std::fill(buffer, buffer + 12, u'#');
  // The return value is the full length of 10 even when only 4 characters fit, so a caller can
  // detect truncation by comparing it with the capacity.
  EXPECT_EQ(buffer_format.FormatToBuffer(buffer, 4, Date(0.0)), 10);
  EXPECT_EQ(std::u16string(buffer, 12), u"1970########");
  EXPECT_EQ(buffer_format.FormatToBuffer(buffer, 12, Date(0.0)), 10);
  // With room to spare, the two elements after the text keep their filler: no terminator is
  // written.
  EXPECT_EQ(std::u16string(buffer, 12), u"1970-01-01##");
}

// The local calendar fields of a date in ICU's default zone.
struct Fields {
  int32_t year, month, day, hour, minute, second, millisecond;
};

// Breaks a time down into calendar fields in the named zone, or in ICU's current default when zone
// is null. The calendar adopts the zone object, and the month is raised by 1 because ICU counts
// months from 0.
Fields LocalFields(double milliseconds, const char* zone = nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      zone != nullptr ? icu::Calendar::createInstance(icu::TimeZone::createTimeZone(zone), status)
                      : icu::Calendar::createInstance(status));
  calendar->setTime(milliseconds, status);
  return {calendar->get(UCAL_YEAR, status),       calendar->get(UCAL_MONTH, status) + 1,
          calendar->get(UCAL_DATE, status),       calendar->get(UCAL_HOUR_OF_DAY, status),
          calendar->get(UCAL_MINUTE, status),     calendar->get(UCAL_SECOND, status),
          calendar->get(UCAL_MILLISECOND, status)};
}

double Now() { return icu::Calendar::getNow(); }

TEST(DateFormatTest, ParseDateTimeAsWritten) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Singapore"}) {
    ScopedTimeZone scoped(zone);
    std::unique_ptr<DateFormat> fixed(DateFormat::CreateDateTime(4));
    Date date;
    EXPECT_EQ(fixed->Parse(U("2023-11-14 22:13:20 UNC"), date), 0) << zone;
    // The same instant is expected in each zone, because the date-time form is read as UTC
    // whatever the default zone is.
    EXPECT_EQ(date.Milliseconds(), 1700000000000.0) << zone;
    EXPECT_EQ(fixed->Parse(U("2024-07-03 09:46:40 UNC"), date), 0) << zone;  // summer time
    EXPECT_EQ(date.Milliseconds(), 1720000000000.0) << zone;

    // Any ICU style reads back what it wrote (to the second).
    std::unique_ptr<DateFormat> medium(DateFormat::CreateDateTime(1));
    String text;
    // The round trip works only for whole seconds, as the medium style writes no milliseconds.
    medium->Format(text, Date(1720000000000.0));
    EXPECT_EQ(medium->Parse(text, date), 0) << Utf8(text);
    EXPECT_EQ(date.Milliseconds(), 1720000000000.0) << zone;
  }
}

TEST(DateFormatTest, ParseTimeOfDayGivesToday) {
  // Singapore kept UTC+7:30 in 1970 and keeps UTC+8 today: mixing the two days' offsets would be
  // off by half an hour.
  for (const char* zone : {"UTC", "America/New_York", "Asia/Singapore"}) {
    ScopedTimeZone scoped(zone);
    std::unique_ptr<DateFormat> medium(DateFormat::CreateTime(1));
    String text;
    medium->Format(text, Date(1720000000000.0));  // 09:46:40 UTC
    // The hour to expect depends on the zone: 09:46:40 UTC is written as 05:46:40 in New York,
    // which has summer time then, and as 17:46:40 in Singapore.
    const Fields written = LocalFields(1720000000000.0);
    Date date;
    // The clock is read on both sides of the parse, because "today" may change while it runs.
    const double before = Now();
    ASSERT_EQ(medium->Parse(text, date), 0) << Utf8(text);
    const double after = Now();
    const Fields parsed = LocalFields(date.Milliseconds());
    const Fields today = LocalFields(before);
    // If the day differs between the two readings, it is unknown which one the parser used, so the
    // rest of this zone's checks is left out.
    if (today.day != LocalFields(after).day) continue;  // midnight passed meanwhile
    EXPECT_EQ(parsed.year, today.year) << zone;
    EXPECT_EQ(parsed.month, today.month) << zone;
    EXPECT_EQ(parsed.day, today.day) << zone;
    EXPECT_EQ(parsed.hour, written.hour) << zone;
    EXPECT_EQ(parsed.minute, written.minute) << zone;
    EXPECT_EQ(parsed.second, written.second) << zone;

    // The fixed form's time of day names that hour on today's local clock.
    std::unique_ptr<DateFormat> fixed(DateFormat::CreateTime(4));
    // Unlike the combined form above, a time of day alone is not converted from UTC: 12:30 in the
    // text must come out as 12:30 local time in each zone.
    ASSERT_EQ(fixed->Parse(U("12:30:00 UNC"), date), 0);
    const Fields local = LocalFields(date.Milliseconds());
    EXPECT_EQ(local.year, today.year) << zone;
    EXPECT_EQ(local.month, today.month) << zone;
    EXPECT_EQ(local.day, today.day) << zone;
    EXPECT_EQ(local.hour, 12) << zone;
    EXPECT_EQ(local.minute, 30) << zone;
    EXPECT_EQ(local.second, 0) << zone;
  }
}

// The fixed form's date is that day at the current local time of day, in zones on either side of
// UTC too.
TEST(DateFormatTest, ParseDateGivesTheCurrentTimeOfDay) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Singapore"}) {
    ScopedTimeZone scoped(zone);
    std::unique_ptr<DateFormat> fixed(DateFormat::CreateDate(4));
    Date date;
    // This reading and the one after the parse bracket the time of day that the parser fills in
    // for the missing part.
    const Fields before = LocalFields(Now());
    ASSERT_EQ(fixed->Parse(U("2023-11-14"), date), 0);
    const Fields after = LocalFields(Now());
    const Fields parsed = LocalFields(date.Milliseconds());
    EXPECT_EQ(parsed.year, 2023) << zone;
    EXPECT_EQ(parsed.month, 11) << zone;
    EXPECT_EQ(parsed.day, 14) << zone;
    // The current time is taken over to the second only.
    EXPECT_EQ(parsed.millisecond, 0) << zone;
    // Seconds since local midnight, so that times compare as plain numbers: 12:30:05 becomes
    // 45005.
    const int32_t seconds = parsed.hour * 3600 + parsed.minute * 60 + parsed.second;
    const int32_t from = before.hour * 3600 + before.minute * 60 + before.second;
    const int32_t to = after.hour * 3600 + after.minute * 60 + after.second;
    // If midnight passes between the two readings, from is larger than to and the range means
    // nothing, so the check is left out.
    if (from <= to) {
      EXPECT_GE(seconds, from) << zone;
      EXPECT_LE(seconds, to) << zone;
    }
  }
}

TEST(DateFormatTest, ParseFailuresLeaveTheDate) {
  std::unique_ptr<DateFormat> fixed(DateFormat::CreateDateTime(4));
  // An arbitrary start value that shows whether a failed parse writes to its output; the 7 below
  // does the same for ParseSeconds.
  Date date(42.0);
  EXPECT_NE(fixed->Parse(U("yesterday"), date), 0);
  EXPECT_EQ(date.Milliseconds(), 42.0);

  Processor::DateFormatICU seconds_format(Processor::DateFormatICU::kKindDateTime, 4);
  int32_t seconds = 7;
  EXPECT_NE(seconds_format.ParseSeconds(U("not a date"), &seconds), 0);
  EXPECT_EQ(seconds, 7);
  EXPECT_EQ(seconds_format.ParseSeconds(U("1970-01-02 00:00:01 UNC"), &seconds), 0);
  // One day of 86400 seconds plus 1; the next case checks that times before 1970 come out
  // negative.
  EXPECT_EQ(seconds, 86401);
  EXPECT_EQ(seconds_format.ParseSeconds(U("1969-12-31 23:59:59 UNC"), &seconds), 0);
  EXPECT_EQ(seconds, -1);
}

TEST(DateTest, Construction) {
  EXPECT_EQ(Date().Milliseconds(), 0.0);
  EXPECT_EQ(Date(1500.0).Milliseconds(), 1500.0);
  // The integer constructor takes seconds and the floating-point one milliseconds, so the
  // argument's type decides the meaning: int32_t 3 becomes 3000 ms.
  EXPECT_EQ(Date(int32_t{3}).Milliseconds(), 3000.0);
  EXPECT_EQ(Date(1999.0).Seconds(), 1);
  // Seconds are cut toward zero: -1999 ms gives -1, where rounding down would give -2.
  EXPECT_EQ(Date(-1999.0).Seconds(), -1);
  EXPECT_EQ(Date(1e300).Seconds(), INT32_MIN);  // outside the range: only the sign bit
}

// Break iterators.

std::vector<uint32_t> Positions(Processor::BreakIterator& iterator) {
  std::vector<uint32_t> positions;
  // Each position is read before the step, so the starting one is included. The limit of 100 ends
  // the loop if an iterator never becomes invalid.
  for (int guard = 0; iterator.IsValid() && guard < 100; ++guard) {
    positions.push_back(iterator.GetPosition());
    iterator.Next();
  }
  return positions;
}

std::vector<uint32_t> PositionsOf(uint32_t kind, const char* text) {
  std::unique_ptr<Processor::BreakIterator> iterator(Processor::BreakIterator::Create(kind));
  // An unknown kind yields an empty list, just as an empty path does; the Kinds test therefore
  // checks Create(3) directly.
  if (iterator == nullptr) return {};
  iterator->SetText(U(text));
  return Positions(*iterator);
}

using V = std::vector<uint32_t>;

// Path positions are the start, the index of each slash and the end: "a/b/c" gives 0, 1, 3, 5. A
// backslash does not separate, so "a\b/c" stops only at 3 in between. Word breaks fall on both
// sides of a space, at 5 and 6, and line breaks only after it, at 6. Empty text has no position at
// all for paths but the single position 0 for words.
TEST(BreakIteratorTest, Kinds) {
  EXPECT_EQ(PositionsOf(Processor::BreakIterator::kPath, "a/b/c"), (V{0, 1, 3, 5}));
  EXPECT_EQ(PositionsOf(Processor::BreakIterator::kPath, ""), V{});
  EXPECT_EQ(PositionsOf(Processor::BreakIterator::kPath, "/"), (V{0, 1}));
  EXPECT_EQ(PositionsOf(Processor::BreakIterator::kPath, "a\\b/c"), (V{0, 3, 5}));
  EXPECT_EQ(PositionsOf(Processor::BreakIterator::kWord, "Hello world"), (V{0, 5, 6, 11}));
  EXPECT_EQ(PositionsOf(Processor::BreakIterator::kWord, ""), V{0});
  EXPECT_EQ(PositionsOf(Processor::BreakIterator::kLine, "Hello world"), (V{0, 6, 11}));
  EXPECT_EQ(Processor::BreakIterator::Create(3), nullptr);
}

TEST(BreakIteratorTest, StepsAndValidity) {
  std::unique_ptr<Processor::BreakIterator> words(
      Processor::BreakIterator::Create(Processor::BreakIterator::kWord));
  ASSERT_NE(words, nullptr);
  EXPECT_FALSE(words->IsValid());  // no text yet
  words->SetText(U("Hello world"));
  // From 0 the two steps lead to 5 and then 6.
  words->Next().Next();
  EXPECT_EQ(words->GetPosition(), 6u);
  words->Prev();
  EXPECT_EQ(words->GetPosition(), 5u);
  // The first step reaches 0, and the second goes past the start, which makes the iterator
  // invalid.
  words->Prev().Prev();
  EXPECT_FALSE(words->IsValid());
  words->Next();  // an invalid iterator stays where it is
  EXPECT_FALSE(words->IsValid());

  std::unique_ptr<Processor::BreakIterator> path(
      Processor::BreakIterator::Create(Processor::BreakIterator::kPath));
  path->SetText(U("a/b"));
  path->Next();
  path->Prev();  // does nothing
  EXPECT_EQ(path->GetPosition(), 1u);
}

// The iterator keeps its own copy: the caller's string may go right after SetText.
TEST(BreakIteratorTest, CallerStringMayGoAway) {
  for (uint32_t kind : {0u, 1u, 2u}) {
    std::unique_ptr<Processor::BreakIterator> iterator(Processor::BreakIterator::Create(kind));
    ASSERT_NE(iterator, nullptr);
    {
      auto text = std::make_unique<String>(U("alpha beta/gamma delta"));
      iterator->SetText(*text);
      // The string is changed as well as destroyed, so an iterator that still referred to it would
      // see other text. The 22 expected below is the length of the original.
      text->remove();
      text->append(icu::UnicodeString(u"x"));
    }
    const V positions = Positions(*iterator);
    ASSERT_FALSE(positions.empty()) << kind;
    EXPECT_EQ(positions.back(), 22u) << kind;
  }
}

// The position of a virtual function in the table is part of the binary interface: callers built
// earlier call by slot, so reordering declarations or inserting a virtual function would send them
// to the wrong one. A derived class's new functions follow its base's, which is why SetText comes
// at 5, right after the iterator's IsValid at 4.
TEST(DateFormatTest, VirtualOperationOrder) {
  using halvane_test::VirtualSlot;
  EXPECT_EQ(VirtualSlot(&DateFormat::Format), 0u);
  EXPECT_EQ(VirtualSlot(&DateFormat::Parse), 1u);
  EXPECT_EQ(VirtualSlot(&Processor::DateFormatICU::FormatToBuffer), 4u);
  EXPECT_EQ(VirtualSlot(&Processor::DateFormatICU::ParseSeconds), 5u);
  // The iterator interface starts with its destructors.
  EXPECT_EQ(VirtualSlot(&Processor::Iterator::Prev), 2u);
  EXPECT_EQ(VirtualSlot(&Processor::Iterator::Next), 3u);
  EXPECT_EQ(VirtualSlot(&Processor::Iterator::IsValid), 4u);
  EXPECT_EQ(VirtualSlot(&Processor::BreakIterator::SetText), 5u);
  EXPECT_EQ(VirtualSlot(&Processor::BreakIterator::GetPosition), 6u);
}

}  // namespace
