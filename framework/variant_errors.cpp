// The errors of the value type. They are formatted through the message format, which itself takes
// its arguments as values; keeping them here leaves the value type itself free of the formatter.
#include <cstdint>

#include "framework/error.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string.h"
#include "framework/variant.h"
#include "message_ids.h"

namespace Processor {

namespace {

constexpr uint64_t kConversionTag = 0x511e870e2a7a70f8ULL;
constexpr uint64_t kTypeMismatchTag = 0x511e870e2a7a70ffULL;

Common::Error MakeValueError(uint64_t tag, uint32_t code, uint32_t message,
                             const Variant (&args)[3]) {
  String text = FormatMessageArgs(String(CatalogText(message)), args, 3);
  return Common::Error(tag, code, text.getTerminatedBuffer());
}

}  // namespace

Common::Error MakeVariantTypeError(const Variant& value, Variant::Type expected) {
  const Variant args[3] = {Variant(VariantTypeName(expected)),
                           Variant(VariantTypeName(value.GetType())), value};
  return MakeValueError(kTypeMismatchTag, ErrorVariantTypeMismatch,
                        MessageId::kGetValueOfTypeFailed, args);
}

Common::Error MakeVariantConversionError(const Variant& value, Variant::Type target) {
  const Variant args[3] = {Variant(VariantTypeName(value.GetType())), value,
                           Variant(VariantTypeName(target))};
  return MakeValueError(kConversionTag, ErrorVariantConversion, MessageId::kConvertValueFailed,
                        args);
}

}  // namespace Processor
