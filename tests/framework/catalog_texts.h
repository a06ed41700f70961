#pragma once
// The message-catalog entries that values and message formatting read, with the texts the shipped
// catalog holds. Test programs that do not load the real catalog fill these entries before anything
// reads them (the unit names of the size format are read once per process):
//
//   const bool kCatalogFilled = halvane_test::FillValueCatalog();
#include <cstdint>

#include "framework/message_catalog.h"
#include "message_ids.h"

namespace halvane_test {

struct CatalogEntry {
  uint32_t index;
  const void* text;
};

// The plural rule (MessageId::kPluralRuleNumber) is the one 8-bit text among these.
inline const CatalogEntry kValueCatalog[] = {
    {MessageId::kDriverExtracted,
     u"Driver '{0}' from '{1}' {2,choice,0#has not been extracted|0<has been extracted "
     u"successfully}."},
    {MessageId::kSizeUnitBytes, u" bytes"},
    {MessageId::kSizeUnitGB, u" GB"},
    {MessageId::kSizeUnitKB, u" KB"},
    {MessageId::kSizeUnitMB, u" MB"},
    {MessageId::kSizeUnitTB, u" TB"},
    {MessageId::kRequiredFileNotFound,
     u"File '{0}', that is required for installation of device '{1} (ID: {2})' {3, choice, "
     u"0#|0<in <bold>{3}</bold> }, cannot be found."},
    {MessageId::kOverwriteQuestion,
     u"File already exists.\nDo you want to overwrite it?\n\n<table><row><col>Old "
     u"file:</col><col>{0, date_time, short}</col><col>{1} bytes</col></row><row><col>New "
     u"file:</col><col>{2, choice, 0#N/A|0<{2, date_time, short}}</col><col>{3, choice, "
     u"0#N/A|0<{3} bytes}</col></row></table>"},
    {MessageId::kEnumValueToStringFailed,
     u"Failed to convert value '{0}' of enumerator '{1}' to a string value."},
    {MessageId::kConvertValueFailed, u"Failed to convert from {0}('{1}') to {2}."},
    {MessageId::kGetValueOfTypeFailed, u"Failed to get value of type '{0}' from value {1}('{2}')."},
    {MessageId::kFileDoesNotExist, u"The specified file does not exist."},
    {MessageId::kPluralRuleNumber, "1"},
    {MessageId::kBackupFileDoesNotExist, u"Specified file does not exist."},
};

// Fills the entries that are still empty; returns true so that it can initialise a constant.
inline bool FillValueCatalog() {
  for (const CatalogEntry& entry : kValueCatalog) {
    if (MessageCatalog[entry.index] == nullptr) MessageCatalog[entry.index] = entry.text;
  }
  return true;
}

// Replaces the plural rule entry for the life of the object.
class ScopedPluralRule {
 public:
  explicit ScopedPluralRule(const char* rule)
      : saved_(MessageCatalog[MessageId::kPluralRuleNumber]) {
    MessageCatalog[MessageId::kPluralRuleNumber] = rule;
  }
  ~ScopedPluralRule() { MessageCatalog[MessageId::kPluralRuleNumber] = saved_; }
  ScopedPluralRule(const ScopedPluralRule&) = delete;
  ScopedPluralRule& operator=(const ScopedPluralRule&) = delete;

 private:
  const void* saved_;
};

}  // namespace halvane_test
