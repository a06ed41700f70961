/*
 * Turns enumerator texts into name and value entries, finds the name of a value, and builds the
 * error raised when a value has no name. ParseEnumEntry fills a table entry by entry, with the
 * caller's counter carrying the numbering from one call to the next, so entries must be parsed in
 * declaration order. EnumValueName searches the finished table and, on a miss, formats the message
 * and throws what MakeErrorRecord returns. That error's fields are later read back through
 * kEnumErrorRecordKind, whose functions know the record's layout.
 */
#include "framework/enum_names.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/variant.h"
#include "message_ids.h"

namespace Processor {

namespace {

constexpr uint64_t kEnumValueTag = 0xd864380ee514f17bULL;

// The cast holds because the header is the first member of EnumErrorRecord, so both share one
// address.
const EnumErrorRecord* AsEnumRecord(const Common::ErrorRecord* record) {
  return reinterpret_cast<const EnumErrorRecord*>(record);
}

// The value is kept as text only, so even "ErrorValue" reads as 0 here and has to be fetched as an
// 8-bit field.
int64_t EnumErrorNumberField(const Common::ErrorRecord*, const char*) { return 0; }

const char* EnumErrorAnsiField(const Common::ErrorRecord* record, const char* name) {
  if (name == nullptr) return nullptr;
  const EnumErrorRecord* enum_record = AsEnumRecord(record);
  if (std::strcmp(name, "ErrorValue") == 0) {
    return static_cast<const char*>(Common::ResolveErrorText(record, enum_record->value_text));
  }
  // A stored slot may be an offset rather than an address, so it must be resolved against its
  // record before use.
  if (std::strcmp(name, "EnumTypeName") == 0) {
    return static_cast<const char*>(Common::ResolveErrorText(record, enum_record->type_name));
  }
  return nullptr;
}

const char16_t* EnumErrorWideField(const Common::ErrorRecord*, const char*) { return nullptr; }

// Keep this list in step with the names compared in EnumErrorAnsiField.
const char* EnumErrorFieldNames(const Common::ErrorRecord*) { return "ErrorValue,EnumTypeName"; }

// The explicit value after the name: the first run of digits, read like "%d" but saturating instead
// of overflowing.
bool ReadExplicitValue(const char* text, int32_t* value) {
  while (*text != '\0' && (*text < '0' || *text > '9')) ++text;
  if (*text == '\0') return false;
  int64_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number * 10 + (*text - '0');
    // Clamping after each digit keeps the next step far inside 64 bits: "9999999999" ends as
    // 2147483647 however many digits follow.
    if (number > INT32_MAX) number = INT32_MAX;
  }
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

// The entries are positional, and Common::Error calls through them without knowing the record
// type.
const Common::ErrorRecordKind kEnumErrorRecordKind = {
    Common::ErrorRecordDestroy, Common::ErrorRecordClone, Common::ErrorRecordMessage,
    EnumErrorNumberField,       EnumErrorAnsiField,       EnumErrorWideField,
    EnumErrorFieldNames,
};

// Starting from counter 0, the texts "A", "B=5", "C" give 0, 5 and 6. A null text yields an empty
// name but still uses up one number.
void ParseEnumEntry(EnumEntry& entry, const char* text, int32_t& counter) {
  if (text == nullptr) text = "";
  const size_t name_length = std::strcspn(text, " =\t");
  entry.name.assign(text, name_length);
  int32_t value = counter;
  // The search starts behind the name, so digits within it, as in "Mode2", are not taken for the
  // value.
  if (ReadExplicitValue(text + name_length, &value)) counter = value;
  entry.value = counter;
  // Unsigned arithmetic: the successor of INT32_MAX wraps instead of overflowing.
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

std::string EnumValueName(const EnumTable& table, int32_t value) {
  for (uint32_t i = 0; i < table.count(); ++i) {
    if (table.entries()[i].value == value) return table.entries()[i].name;
  }
  // The longest text, "-2147483648", needs 12 bytes with its terminator.
  char value_text[16];
  std::snprintf(value_text, sizeof value_text, "%d", value);
  const Variant value_arg(value_text);
  const Variant type_arg(table.type_name().c_str());
  String message =
      FormatMessage2(String(CatalogText(MessageId::kEnumValueToStringFailed)), value_arg, type_arg);
  throw MakeErrorRecord(static_cast<uint32_t>(kEnumValueTag),
                        static_cast<uint32_t>(kEnumValueTag >> 32), ErrorEnumValue,
                        message.getTerminatedBuffer(), value_text, table.type_name().c_str());
}

Common::Error MakeErrorRecord(uint32_t tag_low, uint32_t tag_high, uint32_t code,
                              const char16_t* message, const char* value_text,
                              const char* type_name) {
  if (code == 0) return Common::Error();
  const size_t message_bytes =
      message != nullptr ? (std::char_traits<char16_t>::length(message) + 1) * sizeof(char16_t) : 0;
  const size_t value_bytes = value_text != nullptr ? std::strlen(value_text) + 1 : 0;
  const size_t type_bytes = type_name != nullptr ? std::strlen(type_name) + 1 : 0;
  // Each text is measured with the same byte count it is placed with below, terminator included
  // ("42" counts 3 bytes), so the block has room for every copy.
  const size_t size = sizeof(EnumErrorRecord) + Common::MeasureErrorText(message, message_bytes) +
                      Common::MeasureErrorText(value_text, value_bytes) +
                      Common::MeasureErrorText(type_name, type_bytes);
  unsigned char* bytes = Common::AllocateErrorRecord(size);
  if (bytes == nullptr) return Common::Error(Common::OutOfMemoryRecord());

  auto* record = reinterpret_cast<EnumErrorRecord*>(bytes);
  const uint64_t tag = (static_cast<uint64_t>(tag_high) << 32) | tag_low;
  Common::InitErrorRecord(&record->header, &kEnumErrorRecordKind, code, tag,
                          static_cast<uint32_t>(size));
  // The offset starts just behind the fixed part and is passed by pointer from text to text, so
  // the order of these calls sets the order of the copies.
  size_t offset = sizeof(EnumErrorRecord);
  record->message = Common::PlaceErrorText(&record->header, &offset, message, message_bytes);
  record->value_text = Common::PlaceErrorText(&record->header, &offset, value_text, value_bytes);
  record->type_name = Common::PlaceErrorText(&record->header, &offset, type_name, type_bytes);
  return Common::Error(&record->header);
}

}  // namespace Processor
