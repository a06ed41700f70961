#pragma once
// Message formatting: a pattern of literal text and arguments in braces filled from an array of
// Processor::Variant values.
//
// Pattern syntax. An argument is "{index}" or "{index,type}", "{index,type,style}",
// "{index,type,style,extra}"; the type names a subformat ("number", "date", "time", "date_time",
// "choice", "concord", "error", "size", "ellipsis", "path_ellipsis", "time_span"), an argument with
// an index only gets the default rendering of its value. Arguments nest: a "{" inside an argument
// is formatted first and its text becomes part of the enclosing field. The quote character U+F800
// (MessageQuoteChar) switches quoting on and off; quoted text is taken literally, and inside an
// argument the quote characters stay in the field for the subformat to see. The apostrophe has no
// special meaning. An index outside the arguments is written back as "{", the index text, "}"; an
// unknown type renders nothing.
//
// A formatter is made for one use and is not synchronised; calls on different threads share
// nothing. Exceptions of a subformat (Processor::Variant::Error) leave Format with the output
// holding what was appended before.
#include <cstdint>
#include <map>

#include "framework/string.h"

namespace Processor {

class SubformatBase;
class SubformatSimple;
class Variant;

constexpr char16_t MessageQuoteChar = 0xF800;

class MessageFormat {
 public:
  // A new MessageFormatImpl with every named subformat registered, owned by the caller.
  static MessageFormat* Create();

  // Appends the formatted pattern to `out` and returns the output's length. `args` is not read
  // when `count` is 0.
  virtual int32_t Format(String& out, const String& pattern, const Variant* args,
                         int32_t count) = 0;
  virtual ~MessageFormat();
};

class MessageFormatImpl : public MessageFormat {
 public:
  // The five text fields of one argument.
  enum Field { kLiteral = 0, kIndex = 1, kType = 2, kStyle = 3, kExtra = 4, kFieldCount = 5 };

  MessageFormatImpl();
  ~MessageFormatImpl() override;

  int32_t Format(String& out, const String& pattern, const Variant* args, int32_t count) override;

  // Formats `length` units of `pattern` and copies the text into `buffer` as ICU's
  // UnicodeString::extract does: all of it when it fits, with a terminating NUL when there is room
  // for it, nothing when it does not fit. Returns the formatted length in either case.
  virtual int32_t FormatToBuffer(char16_t* buffer, int32_t capacity, const char16_t* pattern,
                                 int32_t length, const Variant* args, int32_t count);

  MessageFormatImpl(const MessageFormatImpl&) = delete;
  MessageFormatImpl& operator=(const MessageFormatImpl&) = delete;

 private:
  // Stores `subformat` under `name`, taking ownership; one already stored there is destroyed.
  void RegisterSubformat(const String& name, SubformatBase* subformat);

  // The scanner: reads the pattern from `position` on and appends to `out`. Nested arguments are
  // kept on an explicit stack, so nesting depth costs heap rather than call stack.
  String& Parse(const String& pattern, uint32_t& position, const Variant* args, int32_t count,
                String& out);
  // Appends the literal field and the rendering of one argument.
  void FormatArgument(const Variant* args, int32_t count, String& out, String* fields,
                      int32_t field_count);
  // The argument that the index field names, or null.
  static const Variant* ArgumentAt(const String* fields, const Variant* args, int32_t count);

  // Ordered by plain code-unit comparison of the names.
  std::map<String, SubformatBase*> registry_;
  SubformatSimple* default_subformat_;  // made on first use
};

// One formatting: a formatter from MessageFormat::Create, Format into a new string, the formatter
// destroyed.
String FormatMessageArgs(const String& pattern, const Variant* args, int32_t count);
String FormatMessage1(const String& pattern, const Variant& arg0);
String FormatMessage2(const String& pattern, const Variant& arg0, const Variant& arg1);
String FormatMessage3(const String& pattern, const Variant& arg0, const Variant& arg1,
                      const Variant& arg2);

}  // namespace Processor
