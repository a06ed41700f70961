#pragma once
// Names of enumeration values. A table is built from the enumerator texts of a declaration, one
// text per enumerator in declaration order, each a bare name or a name followed by "=" and an
// explicit value. A value without a name raises a dedicated error whose record carries the value
// and the enumeration's name as fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "error_codes.h"
#include "framework/error.h"
#include "framework/error_record.h"

namespace Processor {

struct EnumEntry {
  std::string name;
  int32_t value = 0;
};

// Entries are not owned: they live in static storage beside the table.
class EnumTable {
 public:
  EnumTable(const EnumEntry* entries, uint32_t count, const char* type_name)
      : entries_(entries), count_(count), type_name_(type_name != nullptr ? type_name : "") {}

  const EnumEntry* entries() const { return entries_; }
  uint32_t count() const { return count_; }
  const std::string& type_name() const { return type_name_; }

 private:
  const EnumEntry* entries_;
  uint32_t count_;
  std::string type_name_;
};

// Fills `entry` from one enumerator text and advances `counter` (0 before the first entry of a
// table). The name runs up to the first blank, "=" or tab. An explicit value is the first run of
// decimal digits after the name; a sign is skipped like any other character, so explicit values are
// never negative. Without one the entry takes the counter; either way the counter then continues
// after the entry's value.
void ParseEnumEntry(EnumEntry& entry, const char* text, int32_t& counter);

// The name of the first entry (in array order) that carries `value`. Otherwise throws a
// Common::Error with code 0x10073, the text of MessageId::kEnumValueToStringFailed and the fields
// ErrorValue (the value in decimal) and EnumTypeName.
std::string EnumValueName(const EnumTable& table, int32_t value);

// A new enum-value record (its fields ErrorValue and EnumTypeName answer `value_text` and
// `type_name`) wrapped in a Common::Error; code 0 gives success. Texts follow the catalog rule;
// null texts read as empty or null.
Common::Error MakeErrorRecord(uint32_t tag_low, uint32_t tag_high, uint32_t code,
                              const char16_t* message, const char* value_text,
                              const char* type_name);

// The record: the common header, then word 7 the message, word 8 the value text, word 9 the type
// name, each a text slot (an offset of the copy behind the header, or the address of a catalog
// text). The copies follow in that order: the UTF-16 message, then the two 8-bit texts.
struct EnumErrorRecord {
  Common::ErrorRecord header;
  uintptr_t message;
  uintptr_t value_text;
  uintptr_t type_name;
};

#if defined(__i386__)
static_assert(sizeof(EnumErrorRecord) == 40 && offsetof(EnumErrorRecord, message) == 28 &&
                  offsetof(EnumErrorRecord, value_text) == 32 &&
                  offsetof(EnumErrorRecord, type_name) == 36,
              "ten header words, texts at offset 40");
#endif

extern const Common::ErrorRecordKind kEnumErrorRecordKind;

}  // namespace Processor
