#pragma once
// Subformats of the message formatter: each renders one argument and appends the text to the
// message's output. The formatter passes the argument value, the output and the five text fields
// of the argument (literal, index, type, style, extra); the style and, for some, the extra field
// steer the rendering. Subformats belong to one formatter and one thread.
#include <cstdint>
#include <string>

namespace Processor {

class DateFormat;
class NumberFormat;
class SizeFormatImpl;
class String;
class TimeSpanFormat;
class Variant;

class SubformatBase {
 public:
  // Appends the rendering of `value` to `out` and returns the output's length afterwards, or 0 when
  // nothing was appended. No subformat clears or replaces the output.
  virtual int32_t Format(const Variant& value, String& out, const String& literal,
                         const String& index, const String& type, const String& style,
                         const String& extra) = 0;
  virtual ~SubformatBase();
};

// "number": style "integer" takes the extra field as an ICU decimal pattern, "hex" prints
// upper-case hexadecimal, "simple" plain decimal digits; any other style (a blank in front
// included) the default locale's number format. A value the format does not take renders nothing.
class SubformatNumber : public SubformatBase {
 public:
  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;
};

// "date" (kind 0), "time" (kind 1), "date_time" (kind 2). Styles "full", "medium", "long", anything
// else short. TDate, numbers (32-bit ones as seconds, the others as milliseconds) are formatted, a
// TString is appended as it stands, any other value gives "<invalid date>". The date format lives
// across the arguments of one formatter and is rebuilt when the style changes.
class SubformatDate : public SubformatBase {
 public:
  explicit SubformatDate(uint32_t kind) : kind_(kind), format_(nullptr), style_(0) {}
  ~SubformatDate() override;

  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;

  SubformatDate(const SubformatDate&) = delete;
  SubformatDate& operator=(const SubformatDate&) = delete;

 private:
  uint32_t kind_;
  DateFormat* format_;
  int32_t style_;  // the style of format_
};

// "time_span": numbers as milliseconds (only their low 32 bits, unsigned) in hours, minutes and
// seconds; any other value gives "<invalid time span>".
class SubformatTimeSpan : public SubformatBase {
 public:
  SubformatTimeSpan();
  ~SubformatTimeSpan() override;

  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;

  SubformatTimeSpan(const SubformatTimeSpan&) = delete;
  SubformatTimeSpan& operator=(const SubformatTimeSpan&) = delete;

 private:
  TimeSpanFormat* format_;
};

// "size": the value's numeric reading (Variant::ToDouble, which throws for a value without one) in
// the unit of the style ("bytes", "KB", "MB", "GB", "TB"; anything else chooses the unit).
class SubformatSize : public SubformatBase {
 public:
  SubformatSize();
  ~SubformatSize() override;

  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;

  SubformatSize(const SubformatSize&) = delete;
  SubformatSize& operator=(const SubformatSize&) = delete;

 private:
  SizeFormatImpl* format_;  // made on first use
};

// The default rendering of an argument written with an index only.
class SubformatSimple : public SubformatBase {
 public:
  SubformatSimple() : number_format_(nullptr), date_format_(nullptr) {}
  ~SubformatSimple() override;

  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;

  SubformatSimple(const SubformatSimple&) = delete;
  SubformatSimple& operator=(const SubformatSimple&) = delete;

 private:
  void AppendInterface(const Variant& value, String& out);

  NumberFormat* number_format_;  // made on first use
  DateFormat* date_format_;      // made on first use
};

// Whether `field` equals the 8-bit `literal` unit by unit (no trimming, no case folding).
bool FieldEquals(const String& field, const char* literal);
// The field read as atoi reads its invariant-character narrowing: leading white space, an optional
// sign, the digits up to the first other character; 0 without digits. Saturates instead of
// overflowing.
int32_t FieldToInt(const String& field);
// The same reading of an 8-bit text; null reads as 0.
int32_t SaturatingAtoi(const char* text);

}  // namespace Processor
