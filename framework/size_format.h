#pragma once
// Byte counts with a unit (bytes, KB, MB, GB, TB in steps of 1024) and a number of decimals that
// keeps about four significant digits, and the parse of such texts back into byte counts. The unit
// names (with their leading blank) come from the message catalog.
#include <unicode/unistr.h>

#include <cstdint>

namespace Processor {

class NumberFormat;
class String;

class SizeFormat {
 public:
  enum Unit : int32_t {
    kUnitBytes = 0,
    kUnitKB = 1,
    kUnitMB = 2,
    kUnitGB = 3,
    kUnitTB = 4,
    kUnitAutomatic = 5,  // chosen from the value
  };

  // A new SizeFormatImpl, owned by the caller.
  static SizeFormat* Create();

  // Writes the size text (the locale's number, then the unit's name) into `out`, replacing what it
  // held; returns its length. `decimals` is -1 (automatic) or 0 to 3; other counts are clamped into
  // that range, as is a unit outside 0 to 5.
  virtual int32_t Format(String& out, double bytes, Unit unit, int32_t decimals) = 0;
  // Reads a number and an optional unit name (case-insensitive, blanks allowed between) and returns
  // the byte count; stores the count of code units used when `count` is not null. A number without
  // a known unit takes `default_unit`; when that is automatic the result is 0 and no count is
  // stored.
  virtual double Parse(const String& text, uint32_t* count, Unit default_unit) = 0;
  // The first unit whose threshold (999 of that unit) is at least `bytes`, TB above that, but no
  // smaller than `minimum`.
  virtual Unit ChooseUnit(double bytes, Unit minimum) = 0;
  // 3 decimals below 10 of the unit, 2 below 100, 1 below 1000, else 0; no more than `maximum`
  // (compared as unsigned, so -1 sets no limit).
  virtual int32_t ChoosePrecision(double bytes, Unit unit, int32_t maximum) = 0;
  virtual ~SizeFormat();
};

class SizeFormatImpl : public SizeFormat {
 public:
  SizeFormatImpl();
  ~SizeFormatImpl() override;

  int32_t Format(String& out, double bytes, Unit unit, int32_t decimals) override;
  double Parse(const String& text, uint32_t* count, Unit default_unit) override;
  Unit ChooseUnit(double bytes, Unit minimum) override;
  int32_t ChoosePrecision(double bytes, Unit unit, int32_t maximum) override;

  // The size text copied as ICU's UnicodeString::extract copies into a UTF-16 buffer (all of it
  // with a NUL when there is room, nothing when it does not fit); returns the text's length.
  virtual int32_t FormatToBuffer(char16_t* buffer, int32_t capacity, double bytes, Unit unit,
                                 int32_t decimals);

  // What Format writes.
  String FormatSize(double bytes, Unit unit, int32_t decimals);

  // The catalog text of a unit 0 to 4 (" bytes", " KB", ...); units outside are clamped.
  static const String& UnitName(Unit unit);

  SizeFormatImpl(const SizeFormatImpl&) = delete;
  SizeFormatImpl& operator=(const SizeFormatImpl&) = delete;

 private:
  static constexpr int kUnitCount = 5;
  static constexpr int kDecimalFormats = 4;

  NumberFormat* parse_format_;
  NumberFormat* decimal_formats_[kDecimalFormats];  // index d shows at most d decimals
  icu::UnicodeString upper_names_[kUnitCount];      // trimmed and upper-cased: 'BYTES', 'KB', ...
  icu::UnicodeString lower_names_[kUnitCount];
  double divisors_[kUnitCount];    // 1024 to the power of the unit
  double thresholds_[kUnitCount];  // 999 times the divisor
};

}  // namespace Processor
