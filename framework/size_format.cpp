#include "framework/size_format.h"

#include "framework/message_catalog.h"
#include "framework/number_format.h"
#include "framework/string.h"
#include "framework/variant.h"
#include "message_ids.h"

namespace Processor {

namespace {

// Catalog entries of the unit names, by unit.
constexpr uint32_t kUnitNameMessages[] = {MessageId::kSizeUnitBytes, MessageId::kSizeUnitKB,
                                          MessageId::kSizeUnitMB, MessageId::kSizeUnitGB,
                                          MessageId::kSizeUnitTB};

SizeFormat::Unit ClampUnit(SizeFormat::Unit unit) {
  if (unit < SizeFormat::kUnitBytes) return SizeFormat::kUnitBytes;
  if (unit > SizeFormat::kUnitAutomatic) return SizeFormat::kUnitAutomatic;
  return unit;
}

}  // namespace

SizeFormat::~SizeFormat() = default;

SizeFormat* SizeFormat::Create() { return new SizeFormatImpl(); }

const String& SizeFormatImpl::UnitName(Unit unit) {
  // Read once, even when threads race; kept for the life of the process.
  static const String* const names = [] {
    static String storage[kUnitCount];
    for (int i = 0; i < kUnitCount; ++i) storage[i] = String(CatalogText(kUnitNameMessages[i]));
    return storage;
  }();
  unit = ClampUnit(unit);
  if (unit > kUnitTB) unit = kUnitTB;
  return names[unit];
}

SizeFormatImpl::SizeFormatImpl() : parse_format_(nullptr), decimal_formats_() {
  parse_format_ = NumberFormat::Create(0);
  for (int d = 0; d < kDecimalFormats; ++d) {
    decimal_formats_[d] = NumberFormat::Create(0);
    decimal_formats_[d]->SetMaximumFractionDigits(d);
  }
  double divisor = 1.0;
  for (int u = 0; u < kUnitCount; ++u) {
    icu::UnicodeString name = UnitName(static_cast<Unit>(u));
    name.trim();
    upper_names_[u] = name;
    upper_names_[u].toUpper();
    lower_names_[u] = name;
    lower_names_[u].toLower();
    divisors_[u] = divisor;
    thresholds_[u] = 999.0 * divisor;
    divisor *= 1024.0;
  }
}

SizeFormatImpl::~SizeFormatImpl() {
  for (int d = kDecimalFormats - 1; d >= 0; --d) delete decimal_formats_[d];
  delete parse_format_;
}

SizeFormat::Unit SizeFormatImpl::ChooseUnit(double bytes, Unit minimum) {
  int unit = kUnitBytes;
  while (unit <= kUnitGB && thresholds_[unit] < bytes) ++unit;
  return unit > minimum ? static_cast<Unit>(unit) : minimum;
}

int32_t SizeFormatImpl::ChoosePrecision(double bytes, Unit unit, int32_t maximum) {
  unit = ClampUnit(unit);
  if (unit == kUnitAutomatic) unit = ChooseUnit(bytes, kUnitBytes);
  const double scaled = bytes / divisors_[unit];
  uint32_t decimals = 3;
  if (scaled >= 1000.0) {
    decimals = 0;
  } else if (scaled >= 100.0) {
    decimals = 1;
  } else if (scaled >= 10.0) {
    decimals = 2;
  }
  // Compared as unsigned: a maximum of -1 sets no limit.
  const uint32_t limit = static_cast<uint32_t>(maximum);
  return static_cast<int32_t>(decimals < limit ? decimals : limit);
}

String SizeFormatImpl::FormatSize(double bytes, Unit unit, int32_t decimals) {
  unit = ClampUnit(unit);
  if (unit == kUnitAutomatic) unit = ChooseUnit(bytes, kUnitBytes);
  if (decimals < 0) decimals = ChoosePrecision(bytes, unit, 1000);
  if (decimals >= kDecimalFormats) decimals = kDecimalFormats - 1;
  String text;
  decimal_formats_[decimals]->Format(text, Variant(bytes / divisors_[unit]), 0);
  text.append(UnitName(unit));
  return text;
}

int32_t SizeFormatImpl::Format(String& out, double bytes, Unit unit, int32_t decimals) {
  out = FormatSize(bytes, unit, decimals);
  return out.length();
}

int32_t SizeFormatImpl::FormatToBuffer(char16_t* buffer, int32_t capacity, double bytes, Unit unit,
                                       int32_t decimals) {
  const String text = FormatSize(bytes, unit, decimals);
  UErrorCode status = U_ZERO_ERROR;
  return text.extract(buffer, capacity < 0 ? 0 : capacity, status);
}

double SizeFormatImpl::Parse(const String& text, uint32_t* count, Unit default_unit) {
  String upper(text);
  upper.toUpper();
  uint32_t used = 0;
  double value = parse_format_->Parse(upper, &used);
  if (value == 0.0 || used == 0) {
    if (count != nullptr) *count = used;
    return value;
  }
  while (used < static_cast<uint32_t>(upper.length()) && upper.charAt(used) == u' ') ++used;
  Unit unit = ClampUnit(default_unit);
  for (int u = kUnitTB; u >= kUnitBytes; --u) {
    const icu::UnicodeString& name = upper_names_[u];
    if (name.isEmpty()) continue;
    if (upper.compare(static_cast<int32_t>(used), name.length(), name) == 0) {
      used += name.length();
      unit = static_cast<Unit>(u);
      break;
    }
  }
  if (unit == kUnitAutomatic) return 0.0;
  if (count != nullptr) *count = used;
  return value * divisors_[unit];
}

}  // namespace Processor
