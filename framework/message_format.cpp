/*
 * Expands patterns such as {0,number} in one scan, replacing each argument in braces with text
 * made from the caller's Variant array. Format starts Parse, which splits an argument into fields
 * on a stack of levels; at the closing brace FormatArgument picks the Variant and hands it to a
 * subformat, found by type name in the registry when a type is given. A nested argument is
 * formatted first and its text joins the field around it. The free functions at the end build a
 * new formatter for each call.
 */
#include "framework/message_format.h"

#include <memory>
#include <utility>
#include <vector>

#include "framework/choice_format.h"
#include "framework/date_format.h"
#include "framework/error_format.h"
#include "framework/message_subformats.h"
#include "framework/variant.h"

namespace Processor {

namespace {

// The state of one argument being read: the outermost level of the pattern, or a nested argument.
struct ScanLevel {
  String fields[MessageFormatImpl::kFieldCount];
  int32_t field = 0;  // the field being collected
  bool in_argument = false;
  bool quoted = false;
  // The outer level formats argument after argument; a nested level reads one argument and ends.
  bool outer = false;
  String* output = nullptr;  // the caller's string at the first level
  String own_output;         // the nested levels' output

  String& Output() { return output != nullptr ? *output : own_output; }
};

// Readies the outer level for its next argument. Fields past `level.field` were not reached since
// the last clear, so they are still empty. `quoted` needs no reset, because a closing brace ends
// an argument only outside quotes.
void ClearFields(ScanLevel& level) {
  for (int32_t i = 0; i <= level.field; ++i) level.fields[i].remove();
  level.field = 0;
  level.in_argument = false;
}

int32_t FormatWithFormat1(MessageFormat& format, String& out, const String& pattern,
                          const Variant& arg0) {
  // ArgumentAt indexes one contiguous array, so the arguments are copied side by side in the order
  // of their numbers.
  const Variant args[1] = {arg0};
  return format.Format(out, pattern, args, 1);
}

int32_t FormatWithFormat2(MessageFormat& format, String& out, const String& pattern,
                          const Variant& arg0, const Variant& arg1) {
  const Variant args[2] = {arg0, arg1};
  return format.Format(out, pattern, args, 2);
}

int32_t FormatWithFormat3(MessageFormat& format, String& out, const String& pattern,
                          const Variant& arg0, const Variant& arg1, const Variant& arg2) {
  const Variant args[3] = {arg0, arg1, arg2};
  return format.Format(out, pattern, args, 3);
}

}  // namespace

MessageFormat::~MessageFormat() = default;

MessageFormat* MessageFormat::Create() { return new MessageFormatImpl(); }

// `default_subformat_` stays null until FormatArgument first meets an argument without a type.
MessageFormatImpl::MessageFormatImpl() : default_subformat_(nullptr) {
  RegisterSubformat(String(u"number"), new SubformatNumber());
  RegisterSubformat(String(u"date"), new SubformatDate(DateFormatICU::kKindDate));
  RegisterSubformat(String(u"time"), new SubformatDate(DateFormatICU::kKindTime));
  RegisterSubformat(String(u"date_time"), new SubformatDate(DateFormatICU::kKindDateTime));
  RegisterSubformat(String(u"choice"), new SubformatChoice());
  RegisterSubformat(String(u"concord"), new SubformatConcord());
  RegisterSubformat(String(u"error"), new SubformatError());
  RegisterSubformat(String(u"size"), new SubformatSize());
  RegisterSubformat(String(u"ellipsis"), new SubformatEllipsis());
  RegisterSubformat(String(u"path_ellipsis"), new SubformatPathEllipsis());
  RegisterSubformat(String(u"time_span"), new SubformatTimeSpan());
}

MessageFormatImpl::~MessageFormatImpl() {
  for (auto& entry : registry_) delete entry.second;
  delete default_subformat_;
}

// Takes ownership of `subformat`; under a name already registered it replaces the old one, which
// is deleted. Register an object only once, because the destructor deletes the subformat of every
// entry.
void MessageFormatImpl::RegisterSubformat(const String& name, SubformatBase* subformat) {
  std::unique_ptr<SubformatBase> owned(subformat);
  auto found = registry_.find(name);
  if (found != registry_.end()) {
    delete found->second;
    found->second = owned.release();
    return;
  }
  // `owned` lets go only once the map holds the entry, so an emplace that throws still frees the
  // subformat.
  registry_.emplace(name, owned.get());
  owned.release();
}

// Appends to `out` without clearing it and returns its whole length: if it held 2 characters and
// the pattern adds 3, the result is 5.
int32_t MessageFormatImpl::Format(String& out, const String& pattern, const Variant* args,
                                  int32_t count) {
  uint32_t position = 0;
  Parse(pattern, position, args, count, out);
  return out.length();
}

int32_t MessageFormatImpl::FormatToBuffer(char16_t* buffer, int32_t capacity,
                                          const char16_t* pattern, int32_t length,
                                          const Variant* args, int32_t count) {
  const String pattern_text(pattern, length);
  String text;
  Format(text, pattern_text, args, count);
  UErrorCode status = U_ZERO_ERROR;
  // The status is not passed on, so a caller recognises a buffer that is too small by a returned
  // length above its capacity. A length equal to the capacity means that no terminating NUL
  // fitted.
  return text.extract(buffer, capacity < 0 ? 0 : capacity, status);
}

String& MessageFormatImpl::Parse(const String& pattern, uint32_t& position, const Variant* args,
                                 int32_t count, String& out) {
  std::vector<ScanLevel> levels(1);
  // A start at 0 formats the whole pattern; any other start reads a single argument.
  levels[0].outer = position == 0;
  levels[0].output = &out;
  const uint32_t length = static_cast<uint32_t>(pattern.length());
  while (position < length) {
    // Fetched anew on every pass, since growing or popping the vector invalidates earlier
    // references.
    ScanLevel& level = levels.back();
    const char16_t c = pattern.charAt(static_cast<int32_t>(position));
    // Quotes are tested first, so braces and commas between them lose their meaning. With q as the
    // quote character, q{0}q in literal text gives {0}, and qq gives nothing.
    if (c == MessageQuoteChar) {
      level.quoted = !level.quoted;
      // Kept inside argument fields for the subformats, dropped from literal text.
      if (level.field != kLiteral) level.fields[level.field].append(c);
    } else if (level.quoted) {
      level.fields[level.field].append(c);
    } else if (c == u'{') {
      if (level.in_argument) {
        // A nested argument: a new level reads it from this same brace on.
        levels.emplace_back();
        continue;
      }
      level.field = kIndex;
      level.in_argument = true;
    } else if (c == u'}') {
      if (!level.in_argument) {
        level.fields[level.field].append(c);
      } else {
        FormatArgument(args, count, level.Output(), level.fields, level.field + 1);
        if (level.outer) {
          ClearFields(level);
        } else {
          // `position` is left on that brace, not after it.
          if (levels.size() == 1) return out;  // a nested entry ends on its closing brace
          // The text is moved out before pop_back destroys its level. In {0,choice,x{1}y} the
          // style becomes x, the text of argument 1, then y; commas and braces inside that text
          // are not scanned here.
          String text = std::move(level.own_output);
          levels.pop_back();
          ScanLevel& enclosing = levels.back();
          enclosing.fields[enclosing.field].append(text);
        }
      }
    } else if (c == u',') {
      // An extra field written as b,c is collected as bc, while a quoted comma was already kept by
      // the branch above.
      if (!level.in_argument) {
        level.fields[level.field].append(c);
      } else if (level.field < kExtra) {
        // At the extra field further commas are dropped.
        ++level.field;
      }
    } else {
      level.fields[level.field].append(c);
    }
    ++position;
  }
  // The pattern ended: every level still open gives only the field it was collecting.
  while (levels.size() > 1) {
    // Closes from the innermost level outwards: for {0,choice,x{1 the inner level gives 1, the
    // enclosing style becomes x1, and x1 alone is written.
    ScanLevel& level = levels.back();
    String text = std::move(level.own_output);
    text.append(level.fields[level.field]);
    levels.pop_back();
    ScanLevel& enclosing = levels.back();
    enclosing.fields[enclosing.field].append(text);
  }
  ScanLevel& level = levels.back();
  level.Output().append(level.fields[level.field]);
  return out;
}

// Writes the literal text collected before the argument first, so it appears even when the
// argument itself cannot be formatted.
void MessageFormatImpl::FormatArgument(const Variant* args, int32_t count, String& out,
                                       String* fields, int32_t field_count) {
  out.append(fields[kLiteral]);
  const Variant* arg = ArgumentAt(fields, args, count);
  if (arg == nullptr) {
    // With two arguments, {5,number} comes out as {5}: the index is kept, the type and style are
    // not.
    out.append(u'{').append(fields[kIndex]).append(u'}');
    return;
  }
  // The count is one more than the last field reached, so up to 2 means that no comma followed the
  // index.
  if (field_count <= 2) {
    if (default_subformat_ == nullptr) default_subformat_ = new SubformatSimple();
    default_subformat_->Format(*arg, out, fields[kLiteral], fields[kIndex], fields[kType],
                               fields[kStyle], fields[kExtra]);
    return;
  }
  // Lets { 0, number } find the same entry as {0,number}, since the registry compares whole names.
  fields[kType].trim();
  auto found = registry_.find(fields[kType]);
  // A type that is not registered adds nothing after the literal text.
  if (found == registry_.end()) return;
  found->second->Format(*arg, out, fields[kLiteral], fields[kIndex], fields[kType], fields[kStyle],
                        fields[kExtra]);
}

const Variant* MessageFormatImpl::ArgumentAt(const String* fields, const Variant* args,
                                             int32_t count) {
  const int32_t index = FieldToInt(fields[kIndex]);
  if (index < 0 || index >= count) return nullptr;
  return &args[index];
}

// Each call fills a complete registry and frees it again; to format many patterns, keep one
// MessageFormat and call its Format.
String FormatMessageArgs(const String& pattern, const Variant* args, int32_t count) {
  String result;
  std::unique_ptr<MessageFormat> format(MessageFormat::Create());
  format->Format(result, pattern, args, count);
  return result;
}

String FormatMessage1(const String& pattern, const Variant& arg0) {
  String result;
  std::unique_ptr<MessageFormat> format(MessageFormat::Create());
  if (format != nullptr) FormatWithFormat1(*format, result, pattern, arg0);
  return result;
}

String FormatMessage2(const String& pattern, const Variant& arg0, const Variant& arg1) {
  String result;
  std::unique_ptr<MessageFormat> format(MessageFormat::Create());
  if (format != nullptr) FormatWithFormat2(*format, result, pattern, arg0, arg1);
  return result;
}

// The pattern can use {0}, {1} and {2}; a higher index stays in the result as its number in
// braces.
String FormatMessage3(const String& pattern, const Variant& arg0, const Variant& arg1,
                      const Variant& arg2) {
  String result;
  std::unique_ptr<MessageFormat> format(MessageFormat::Create());
  if (format != nullptr) FormatWithFormat3(*format, result, pattern, arg0, arg1, arg2);
  return result;
}

}  // namespace Processor
