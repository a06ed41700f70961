#pragma once
// Subformats that choose or shorten text rather than render a value.
//
// "choice": the style is a list of options "limit relation text" separated by '|'; the relation
// characters are '#' and U+2264 (the value equals the limit), '<' (the limit is less than the
// value) and '>' (greater). The first option in written order that holds is appended, even with an
// empty text; none holding appends nothing. The value of an argument is its number, a TString's
// length, a bool as 1 or 0, a date's milliseconds, 0 for anything else.
//
// "concord": the option whose limit equals the plural category of the value (the catalog entry
// MessageId::kPluralRuleNumber names the rule); when none agrees, the last option's text.
//
// "ellipsis": the value's text cut at a word break to fit the width in the style, "..." appended.
// "path_ellipsis": middle components of a path replaced by "..." to fit the width.
#include <cstdint>

#include "framework/message_subformats.h"
#include "framework/string.h"

namespace Processor {

class NumberFormat;
class Variant;

class SubformatChoice : public SubformatBase {
 public:
  SubformatChoice() : limit_format_(nullptr) {}
  ~SubformatChoice() override;

  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;

  // When the option holds for `value`, appends its text and returns true.
  virtual bool Matches(const Variant& value, String& out, const String& limit,
                       const String& relation, const String& text);

  // The option's limit text read as a number by the locale format, truncated to 32 bits; text that
  // is no number gives 0.
  int32_t Limit(const String& limit);

  SubformatChoice(const SubformatChoice&) = delete;
  SubformatChoice& operator=(const SubformatChoice&) = delete;

 protected:
  // Reads the options of `style` and offers each to Matches until one holds; true when one did.
  bool ParseOptions(const Variant& value, String& out, const String& style);

 private:
  NumberFormat* limit_format_;  // made when the first limit is read
};

class SubformatConcord : public SubformatChoice {
 public:
  SubformatConcord() : category_(0) {}

  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;
  // Holds when the limit equals the category; the relation is not looked at. An option that does
  // not hold leaves its text as the fallback.
  bool Matches(const Variant& value, String& out, const String& limit, const String& relation,
               const String& text) override;

 private:
  int32_t category_;
  String fallback_;
};

class SubformatEllipsis : public SubformatBase {
 public:
  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;
};

class SubformatPathEllipsis : public SubformatBase {
 public:
  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;
};

// The numeric value of an argument for a choice.
double ChoiceValue(const Variant& value);
// 1 when ChoiceValue(value) is greater than `limit`, -1 when smaller, 0 otherwise (NaN included).
int32_t CompareChoiceValue(const Variant& value, double limit);
int32_t CompareDoubles(double a, double b);
// 0, 1 or 2 by the plural rule MessageId::kPluralRuleNumber: rule 1 (or any non-zero) has one form
// for 1.0 and another for everything else; rule 0 has the one, few and many forms of 1/21/31...,
// 2-4/22-24... and the rest.
int32_t PluralCategory(double value);
int32_t PluralRuleNumber();

}  // namespace Processor
