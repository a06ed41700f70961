/*
 * Renders an error and its chain of causes as text or HTML, and hands single parts of an error to
 * the message formatter. FormatChain gives each record to a block function, which appends the head
 * line, the field lines and the tag line, then moves on to the cause until one has code 0. The
 * head line takes its message from the record or, if that is empty, from the function registered
 * for the module in the code's upper half. The subformat calls the same helpers, so a change to
 * one of them shows in both outputs.
 */
#include "framework/error_format.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/error.h"
#include "framework/message_format.h"
#include "framework/number_format.h"
#include "framework/string.h"
#include "framework/variant.h"

namespace Processor {

namespace {

// The modules that registered fallback texts. Registration happens during static initialisation,
// before any thread of the library exists, so the table is only read afterwards.
struct FallbackEntry {
  // The error code shifted right by 16, so 4 for code 0x40007.
  uint32_t module;
  ErrorTextFallback fallback;
};
constexpr size_t kMaxFallbackModules = 8;
// Entries below g_fallback_count are in use, each for a different module; the rest stay zeroed.
FallbackEntry g_fallbacks[kMaxFallbackModules] = {};
size_t g_fallback_count = 0;

// Null tells ErrorMessageText that the module has no function, and the message then stays empty.
ErrorTextFallback FallbackOf(uint32_t module) {
  for (size_t i = 0; i < g_fallback_count; ++i) {
    if (g_fallbacks[i].module == module) return g_fallbacks[i].fallback;
  }
  return nullptr;
}

const char16_t kFieldLinePrefix[] = u"\n    ";
const char16_t kFieldSeparator[] = u" = ";
const char16_t kCodeOpener[] = u" (0x";
const char16_t kCodeCloser[] = u")";
const char16_t kTagPattern[] = u"\n    Tag = 0x{0,number,hex}";
const char16_t kHexPattern[] = u"0x{0,number,hex}";

// Each byte widened to one unit.
String WidenBytes(const char* text, size_t length) {
  String out;
  // The step through uint8_t stops sign extension where char is signed: byte 0xE9 becomes U+00E9,
  // not U+FFE9.
  for (size_t i = 0; i < length; ++i)
    out.append(static_cast<char16_t>(static_cast<uint8_t>(text[i])));
  return out;
}

// The field lines: for each name of the comma-separated list, "\n    name = value", and a comma
// after every line that another name follows. A list ending in ',' leaves that comma after the
// last line.
void AppendFieldLines(String& out, const Common::Error& error) {
  const char* names = error.GetFieldNames();
  if (names == nullptr) return;
  const char* name = names;
  while (*name != '\0') {
    const char* comma = std::strchr(name, ',');
    // FormatField needs a NUL-terminated name, so each one is copied out of the list. For
    // "path,size" the first pass copies the 4 bytes before the comma, and the second starts at
    // "size" and takes the rest.
    const std::string field(
        name, comma != nullptr ? static_cast<size_t>(comma - name) : std::strlen(name));
    out.append(icu::UnicodeString(kFieldLinePrefix));
    out.append(WidenBytes(field.data(), field.size()));
    out.append(icu::UnicodeString(kFieldSeparator));
    out.append(ErrorFormatImpl::FormatField(error, field.c_str(), true));
    if (comma == nullptr) break;
    out.append(u',');
    name = comma + 1;
  }
}

String TagLine(const Common::Error& error) {
  return FormatMessage1(String(kTagPattern), Variant(static_cast<uint64_t>(error.GetTag())));
}

void AppendTextBlock(String& out, const Common::Error& error) {
  out.append(ErrorHeadLine(error));
  AppendFieldLines(out, error);
  out.append(TagLine(error));
}

// A record without fields still gets its middle paragraph, which is then empty.
void AppendHtmlBlock(String& out, const Common::Error& error) {
  out.append(icu::UnicodeString(u"<p>")).append(ErrorHeadLine(error));
  out.append(icu::UnicodeString(u"</p><p>"));
  AppendFieldLines(out, error);
  out.append(icu::UnicodeString(u"</p><p>")).append(TagLine(error));
  out.append(icu::UnicodeString(u"</p>"));
}

// Walks the chain without recursion, so a chain of any depth needs constant stack; each cause
// begins on a new line.
template <typename AppendBlock>
String FormatChain(const Common::Error& error, AppendBlock append_block) {
  String out;
  // A handle of its own lets the walk step to the cause while the caller's error stays as it was.
  Common::Error current(error);
  for (;;) {
    // The block comes before the test for the end, so even an error with code 0 gives one block
    // when it is the one passed in.
    append_block(out, current);
    Common::Error cause = current.GetCause();
    if (cause.Code() == 0) break;
    out.append(u'\n');
    current = cause;
  }
  return out;
}

}  // namespace

String FormatNumberWith(uint32_t kind, const Variant& value) {
  // Create hands over ownership, so the format lives for this one call.
  std::unique_ptr<NumberFormat> format(NumberFormat::Create(kind));
  String text;
  format->Format(text, value, 0);
  return text;
}

void RegisterErrorTextFallback(uint32_t module, ErrorTextFallback fallback) {
  // The search comes first so that a module keeps a single entry; registering it again takes no
  // new slot and works even when the table is full.
  for (size_t i = 0; i < g_fallback_count; ++i) {
    if (g_fallbacks[i].module == module) {
      g_fallbacks[i].fallback = fallback;
      return;
    }
  }
  assert(g_fallback_count < kMaxFallbackModules && "more modules than fallback slots");
  // With NDEBUG the assert is gone, and this check alone keeps the next line from writing past the
  // last slot.
  if (g_fallback_count == kMaxFallbackModules) std::abort();
  g_fallbacks[g_fallback_count++] = {module, fallback};
}

String ErrorMessageText(const Common::Error& error) {
  std::u16string message;
  error.GetMessage(message);
  if (message.empty()) {
    // Code 0x40007 looks up module 4. Without a registered function the message stays empty, and
    // the head line then begins with the bracketed code.
    if (ErrorTextFallback fallback = FallbackOf(error.GetCode() >> 16)) message = fallback(error);
  }
  return String(message.data(), static_cast<int32_t>(message.size()));
}

String ErrorHeadLine(const Common::Error& error) {
  String line = ErrorMessageText(error);
  line.append(icu::UnicodeString(kCodeOpener));
  line.append(FormatNumberWith(1, Variant(static_cast<uint32_t>(error.GetCode()))));
  line.append(icu::UnicodeString(kCodeCloser));
  return line;
}

// ErrorFormat.

ErrorFormat* ErrorFormat::Create() { return new ErrorFormatImpl(); }

int32_t ErrorFormat::FormatText(String&, const Common::Error&) { return 0; }

int32_t ErrorFormat::FormatHtml(String&, const Common::Error&) { return 0; }

ErrorFormat::~ErrorFormat() = default;

// The type of a field is found by probing: wide text, then 8-bit text, with null meaning that
// there is no such text. What is left is read as a number, so this last step also takes names that
// the error does not have.
String ErrorFormatImpl::FormatField(const Common::Error& error, const char* name, bool quote) {
  String out;
  if (const char16_t* wide = error.GetWideField(name)) {
    // Leaving before the opening quote keeps an empty text from showing as a pair of quotes; its
    // field line ends after " = ".
    if (*wide == 0) return out;
    if (quote) out.append(u'"');
    out.append(icu::UnicodeString(wide));
    if (quote) out.append(u'"');
    return out;
  }
  if (const char* ansi = error.GetAnsiField(name)) {
    if (*ansi == '\0') return out;
    if (quote) out.append(u'"');
    out.append(icu::UnicodeString(ansi));  // ICU's default converter
    if (quote) out.append(u'"');
    return out;
  }
  const Variant number(static_cast<int64_t>(error.GetNumberField(name)));
  // The same value is written twice, in kind 0 and in kind 1: 255 gives "255 (0xFF)".
  out.append(FormatNumberWith(0, number));
  out.append(icu::UnicodeString(kCodeOpener));
  out.append(FormatNumberWith(1, number));
  out.append(icu::UnicodeString(kCodeCloser));
  return out;
}

String ErrorFormatImpl::FormatTextChain(const Common::Error& error) {
  return FormatChain(error, AppendTextBlock);
}

String ErrorFormatImpl::FormatHtmlChain(const Common::Error& error) {
  return FormatChain(error, AppendHtmlBlock);
}

int32_t ErrorFormatImpl::FormatText(String& out, const Common::Error& error) {
  out = FormatTextChain(error);
  return out.length();
}

int32_t ErrorFormatImpl::FormatHtml(String& out, const Common::Error& error) {
  out = String("<html><body>");
  out.append(FormatHtmlChain(error));
  out.append(String("</body></html>"));
  return out.length();
}

// "error".

int32_t SubformatError::Format(const Variant& value, String& out, const String&, const String&,
                               const String&, const String& style, const String& extra) {
  // Read before the style is looked at, so a value of the wrong type throws even when the style is
  // unknown.
  const Common::Error error = value.GetError();
  if (FieldEquals(style, "full")) {
    out.append(ErrorFormatImpl::FormatTextChain(error));
  } else if (FieldEquals(style, "code")) {
    out.append(
        FormatMessage1(String(kHexPattern), Variant(static_cast<uint32_t>(error.GetCode()))));
  } else if (FieldEquals(style, "tag")) {
    out.append(FormatMessage1(String(kHexPattern), Variant(static_cast<uint64_t>(error.GetTag()))));
  } else if (FieldEquals(style, "message")) {
    out.append(ErrorMessageText(error));
  } else if (FieldEquals(style, "field")) {
    // The low byte of each unit.
    std::string name;
    for (int32_t i = 0; i < extra.length(); ++i) name.push_back(static_cast<char>(extra.charAt(i)));
    out.append(ErrorFormatImpl::FormatField(error, name.c_str(), false));
  } else {
    return 0;
  }
  // The branches append, so this length also counts what `out` held before the call.
  return out.length();
}

}  // namespace Processor
