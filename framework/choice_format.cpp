/*
 * Appends to the output either one text picked from a style's options or a shortened form of the
 * value's own text. For options, Format runs ParseOptions, which cuts the style into limit,
 * relation and text and hands each option to the virtual Matches until one accepts; the concord
 * class overrides that step to compare plural categories. The shortening classes take a width from
 * the style. The option classes keep state in members, so one instance must not format on two
 * threads at once.
 */
#include "framework/choice_format.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "framework/break_iterator.h"
#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/number_format.h"
#include "framework/variant.h"
#include "message_ids.h"

namespace Processor {

namespace {

constexpr char16_t kLessOrEqual = 0x2264;  // means equality here, exactly like '#'

// The three texts of the option being read.
enum OptionPart { kLimitPart = 0, kRelationPart = 1, kTextPart = 2 };

// Separators of the path-ellipsis subformat; only the first ones are recorded.
constexpr int32_t kMaxPathSeparators = 10;

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

// "choice".

SubformatChoice::~SubformatChoice() { delete limit_format_; }

int32_t SubformatChoice::Format(const Variant& value, String& out, const String&, const String&,
                                const String&, const String& style, const String&) {
  // Zero reports that no option held; an option that held with an empty text still returns the
  // whole length of out, including what was there before.
  return ParseOptions(value, out, style) ? out.length() : 0;
}

// One pass over the style, with part telling where the next character goes. In
// "0#none|1#one|1<many" the value 3 compares as 1 against each limit, so both '#' options fail and
// the third appends "many".
bool SubformatChoice::ParseOptions(const Variant& value, String& out, const String& style) {
  String parts[3];
  int part = kLimitPart;
  bool quoted = false;
  const int32_t length = style.length();
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = style.charAt(i);
    if (c == MessageQuoteChar) {
      // A quote straight after the relation begins the text, so a quoted '|' or '#' lands in the
      // text and not in the relation.
      if (part == kRelationPart) part = kTextPart;
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      parts[part].append(c);
      continue;
    }
    switch (c) {
      case u'#':
      case kLessOrEqual:
      case u'>':
        // Relation characters add up until the text starts: "5<#x" has the relation "<#", which
        // holds for 5 and for anything greater.
        if (part != kTextPart) part = kRelationPart;
        parts[part].append(c);
        break;
      case u'<':
        // Right after a relation character it begins the text: '1#<bold>' has the text "<bold>".
        if (part == kRelationPart) {
          part = kTextPart;
        } else if (part == kLimitPart) {
          part = kRelationPart;
        }
        parts[part].append(c);
        break;
      case u' ':
        if (part == kLimitPart) break;
        part = kTextPart;
        parts[part].append(c);
        break;
      case u'|':
        // With no relation read yet, the bar is part of the limit and does not end the option.
        if (part == kLimitPart) {
          parts[part].append(c);
          break;
        }
        if (Matches(value, out, parts[kLimitPart], parts[kRelationPart], parts[kTextPart])) {
          return true;
        }
        for (String& text : parts) text.remove();
        part = kLimitPart;
        break;
      default:
        if (part == kRelationPart) part = kTextPart;
        parts[part].append(c);
        break;
    }
  }
  return Matches(value, out, parts[kLimitPart], parts[kRelationPart], parts[kTextPart]);
}

int32_t SubformatChoice::Limit(const String& limit) {
  if (limit_format_ == nullptr) limit_format_ = NumberFormat::Create(0);
  return TruncateToInt32(limit_format_->Parse(limit, nullptr));
}

bool SubformatChoice::Matches(const Variant& value, String& out, const String& limit,
                              const String& relation, const String& text) {
  const int32_t comparison = CompareChoiceValue(value, Limit(limit));
  const int32_t length = relation.length();
  // One matching relation character is enough. An option without a relation never holds, since the
  // loop has nothing to test.
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = relation.charAt(i);
    const bool holds = ((c == u'#' || c == kLessOrEqual) && comparison == 0) ||
                       (c == u'<' && comparison == 1) || (c == u'>' && comparison == -1);
    if (holds) {
      out.append(text);
      return true;
    }
  }
  return false;
}

double ChoiceValue(const Variant& value) {
  switch (value.GetType()) {
    case Variant::TDate:
      return value.GetDate().Milliseconds();
    case Variant::TDouble:
      return value.GetDouble();
    case Variant::TLong:
      return value.GetLong();
    case Variant::TULong:
      return value.GetULong();
    case Variant::TLong64:
      return static_cast<double>(value.GetLong64());
    case Variant::TULong64:
      return static_cast<double>(value.GetULong64());
    case Variant::TString:
      return value.GetString().length();
    case Variant::TBool:
      return value.GetBool() ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

int32_t CompareDoubles(double a, double b) {
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

int32_t CompareChoiceValue(const Variant& value, double limit) {
  return CompareDoubles(ChoiceValue(value), limit);
}

// "concord".

int32_t PluralRuleNumber() {
  return SaturatingAtoi(static_cast<const char*>(MessageCatalog[MessageId::kPluralRuleNumber]));
}

int32_t PluralCategory(double value) {
  if (PluralRuleNumber() != 0) return value == 1.0 ? 0 : 1;
  const int32_t whole = TruncateToInt32(value);
  if (static_cast<double>(whole) != value) return 1;
  // Widened first, because the smallest int32_t has no positive counterpart in 32 bits. Two digits
  // are kept so that 11 to 14 reach the many form: 112 leaves 12 and gives 2, while 122 leaves 22
  // and gives 1.
  const int64_t rest = std::llabs(static_cast<int64_t>(whole)) % 100;
  if (rest >= 5 && rest <= 20) return 2;
  const int64_t last = rest % 10;
  if (last == 1) return 0;
  if (last >= 2 && last <= 4) return 1;
  return 2;
}

int32_t SubformatConcord::Format(const Variant& value, String& out, const String&, const String&,
                                 const String&, const String& style, const String&) {
  // Both members are set before parsing, because Matches reads the category and overwrites the
  // fallback for each option that fails.
  fallback_.remove();
  category_ = PluralCategory(ChoiceValue(value));
  if (ParseOptions(value, out, style)) return out.length();
  // Every option failed and left its text: the last one read is the fallback.
  out.append(fallback_);
  return out.length();
}

bool SubformatConcord::Matches(const Variant&, String& out, const String& limit, const String&,
                               const String& text) {
  if (Limit(limit) == category_) {
    out.append(text);
    return true;
  }
  fallback_ = text;
  return false;
}

// "ellipsis".

int32_t SubformatEllipsis::Format(const Variant& value, String& out, const String&, const String&,
                                  const String&, const String& style, const String&) {
  const String text = value.ToString();
  const int32_t width = FieldToInt(style);
  const int32_t before = out.length();
  if (width <= 3 || text.length() <= width) {
    out.append(text);
    return out.length() > before ? out.length() : 0;
  }
  const int32_t limit = width - 3;
  String prefix;
  std::unique_ptr<BreakIterator> breaks(BreakIterator::Create(BreakIterator::kWord));
  if (breaks != nullptr) {
    breaks->SetText(text);
    // Each break that still fits replaces the prefix, so the longest one wins. For "hello world
    // foo" and width 10 the limit is 7, the breaks are 0, 5, 6 and 11, and the result is "hello
    // ...".
    while (breaks->IsValid() && breaks->GetPosition() <= static_cast<uint32_t>(limit)) {
      prefix = text.tempSubString(0, static_cast<int32_t>(breaks->GetPosition()));
      breaks->Next();
    }
  }
  // Empty when the first word alone passes the limit, or without a break iterator; the cut then
  // ignores word breaks.
  if (prefix.isEmpty()) prefix = text.tempSubString(0, limit);
  out.append(prefix).append(icu::UnicodeString(u"..."));
  return out.length();
}

// "path_ellipsis".

int32_t SubformatPathEllipsis::Format(const Variant& value, String& out, const String&,
                                      const String&, const String&, const String& style,
                                      const String&) {
  const String text = value.ToString();
  const int32_t width = FieldToInt(style);
  const int32_t before = out.length();
  int32_t separators[kMaxPathSeparators];
  int32_t count = 0;
  for (int32_t i = 0; i < text.length() && count < kMaxPathSeparators; ++i) {
    if (IsPathSeparator(text.charAt(i))) separators[count++] = i;
  }
  if (count < 3) {
    out.append(text);
    return out.length() > before ? out.length() : 0;
  }
  // The tail keeps the last component, or the last two when there are four or more separators.
  const int32_t tail_index = count == 3 ? count - 1 : count - 2;
  const icu::UnicodeString tail = text.tempSubString(separators[tail_index]);
  icu::UnicodeString candidate;
  // Tries the longest head first and drops one component per round. "/usr/local/share/doc/readme"
  // at width 20 first gives 25 characters, then "/usr/.../doc/readme" with 19. When nothing fits,
  // the shortest candidate is used even though it exceeds the width.
  for (int32_t h = tail_index - 1; h >= 0; --h) {
    candidate = text.tempSubString(0, separators[h] + 1);
    candidate.append(icu::UnicodeString(u"...")).append(tail);
    if (candidate.length() <= width) break;
  }
  out.append(candidate);
  return out.length();
}

}  // namespace Processor
