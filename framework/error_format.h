#pragma once
// Renders a Common::Error with its chain of causes as plain text or as a small HTML document, and
// the "error" subformat of the message formatter.
//
// Text form, one block per record of the chain, each cause starting on a new line:
//   Message. (0x40007)
//       path = "a.txt",
//       size = 3 (0x3)
//       Tag = 0x1D2A
// The HTML form puts the head line, the field lines and the tag line of each record into three
// paragraphs inside "<html><body>" ... "</body></html>"; nothing is escaped.
#include <cstdint>
#include <string>

#include "framework/message_subformats.h"

namespace Common {
class Error;
}

namespace Processor {

class String;

class ErrorFormat {
 public:
  // A new ErrorFormatImpl, owned by the caller.
  static ErrorFormat* Create();

  // Replace `out` with the text or HTML form of the error chain and return its length. The base
  // does nothing and returns 0.
  virtual int32_t FormatText(String& out, const Common::Error& error);
  virtual int32_t FormatHtml(String& out, const Common::Error& error);
  virtual ~ErrorFormat();
};

class ErrorFormatImpl : public ErrorFormat {
 public:
  int32_t FormatText(String& out, const Common::Error& error) override;
  int32_t FormatHtml(String& out, const Common::Error& error) override;

  // The field `name`: a UTF-16 or 8-bit text field (in double quotes when `quote` is set; an empty
  // one gives nothing), else the number field as 'decimal (0xHEX)', '0 (0x0)' when absent.
  static String FormatField(const Common::Error& error, const char* name, bool quote);
  static String FormatTextChain(const Common::Error& error);
  static String FormatHtmlChain(const Common::Error& error);
};

// "error": the style picks what is appended: "full" the text form of the chain, "code" and "tag"
// as "0x" and upper-case hexadecimal, "message" the message, "field" the field that the extra field
// names (without quotes); any other style appends nothing. A value that is not a TError throws the
// type-mismatch Variant::Error.
class SubformatError : public SubformatBase {
 public:
  int32_t Format(const Variant& value, String& out, const String& literal, const String& index,
                 const String& type, const String& style, const String& extra) override;
};

// The text that a module gives an error of one of its codes ((module << 16) | number) that carries
// no message of its own; empty when it has none.
using ErrorTextFallback = std::u16string (*)(const Common::Error& error);

// Makes `fallback` the text source of `module`'s errors. A module registers once, while the library
// is being loaded; a module registered twice keeps the later function.
void RegisterErrorTextFallback(uint32_t module, ErrorTextFallback fallback);

// The message, or for an error without one the fallback text that its module registered.
String ErrorMessageText(const Common::Error& error);
// The message, " (0x", the code in upper-case hexadecimal, ")".
String ErrorHeadLine(const Common::Error& error);
// The value's text through a new number format of `kind` (0 locale, 1 hexadecimal, 2 decimal).
String FormatNumberWith(uint32_t kind, const Variant& value);

}  // namespace Processor
