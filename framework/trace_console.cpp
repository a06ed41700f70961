#include "framework/trace_console.h"

#include <langinfo.h>
#include <unicode/ucnv.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "framework/error_format.h"
#include "framework/string_util.h"

namespace {

// Lines up to this length (without the NUL) are formatted on the stack.
constexpr int kStackLineSize = 200;
// The length taken when vsnprintf cannot measure the line.
constexpr int kUnmeasuredLineSize = 1024;

OutputHook debug_output_hook = IdentityOutputHook;

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The converter of the process's code page. ICU reports UTF-8 as its default on Linux whatever the
// locale, so the converter is opened by the codeset that the C library names (US-ASCII in the C
// locale).
std::unique_ptr<UConverter, ConverterCloser> OpenConsoleConverter() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(nl_langinfo(CODESET), &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
}

// The bytes that `units` UTF-16 units can need in the converter's code page: its maximum bytes
// per unit, with ICU's allowance for state shifts. 0 when that does not fit an ICU length.
size_t ConvertedCapacity(const UConverter* converter, size_t units) {
  const size_t per_unit = static_cast<size_t>(ucnv_getMaxCharSize(converter));
  constexpr size_t kLimit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (per_unit == 0 || units > kLimit / per_unit - 10) return 0;
  return (units + 10) * per_unit;
}

void AppendLineText(std::string& out, const char* text, bool newline, bool strip) {
  if (!strip) {
    out += text;
    return;
  }
  bool in_tag = false;
  for (const char* at = text; *at != '\0'; ++at) {
    const char c = *at;
    if (c == '\n') {
      out += newline ? '\n' : ' ';
    } else if (c == '<') {
      if (in_tag) out += '<';
      in_tag = !in_tag;
    } else if (c == '>') {
      if (!in_tag) out += '>';
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
}

int DebugVPrintf(const char* format, va_list args) {
  if (!IsOutputHookSet()) return 0;
  // Each vsnprintf consumes the list it is given, so each gets its own copy.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) length = kUnmeasuredLineSize;

  char stack_buffer[kStackLineSize];
  ArrayHolder<char> heap_buffer;
  char* buffer = stack_buffer;
  if (length >= kStackLineSize) {
    heap_buffer.reset(new char[static_cast<size_t>(length) + 1]);
    buffer = heap_buffer.get();
  }

  va_list print;
  va_copy(print, args);
  const int printed = std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, print);
  va_end(print);
  if (printed < 0) return -1;
  return OutputString(buffer);
}

}  // namespace

void DefaultTextSink(Common::EventLevel level, uint32_t module, uint32_t id, const char16_t* text) {
  ConsoleTraceText(level, module, id, text);
}

void DefaultErrorSink(Common::EventLevel level, const Common::Error& error) {
  Processor::String text = FormatErrorText(error);
  DefaultTextSink(level, EventIdHigh(error.Code()), EventIdLow(error.Code()), text.c_str());
}

Processor::String FormatErrorText(const Common::Error& error) {
  Processor::String text;
  const std::unique_ptr<Processor::ErrorFormat> format(Processor::ErrorFormat::Create());
  if (format != nullptr) format->FormatText(text, error);
  return text;
}

void ConsoleTraceText(Common::EventLevel level, uint32_t module, uint32_t id,
                      const char16_t* text) {
  if (text == nullptr) return;
  const size_t units = std::char_traits<char16_t>::length(text) + 1;  // with the NUL
  if (units <= 1) return;

  const auto converter = OpenConsoleConverter();
  if (converter == nullptr) return;
  const size_t capacity = ConvertedCapacity(converter.get(), units);
  if (capacity == 0) return;
  const std::unique_ptr<char[]> line_text(new char[capacity]);

  // One flushing call over the text and its NUL, so the result is terminated.
  char* target = line_text.get();
  const char16_t* source = text;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(converter.get(), &target, line_text.get() + capacity, &source, text + units,
                   nullptr, true, &status);
  if (U_FAILURE(status)) return;
  ConsoleTraceLine(level, module, id, line_text.get());
}

void ConsoleTraceLine(Common::EventLevel level, uint32_t module, uint32_t id, const char* text) {
  std::string line;
  FormatConsoleLine(line, level, module, id, text, true, true);
  DebugPrintf("%s", line.c_str());
}

int32_t FormatConsoleLine(std::string& out, int32_t level, uint32_t module, uint32_t id,
                          const char* text, bool newline, bool strip) {
  out += LevelLetter(level);
  char hex[12];
  DWordToHex(hex, MakeEventId(module, id), kFormatTerminate);
  out += hex;
  out += ':';
  AppendLineText(out, text != nullptr ? text : "", newline, strip);
  if (newline) out += '\n';
  return static_cast<int32_t>(out.size());
}

char LevelLetter(int32_t level) {
  switch (level) {
    case Common::EventLevelDebug:
      return 'D';
    case Common::EventLevelInfo:
      return 'I';
    case Common::EventLevelWarning:
      return 'W';
    case Common::EventLevelError:
    case Common::EventLevelSevere:
      return 'E';
    default:
      return '?';
  }
}

int DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DebugVPrintf(format, args);
  va_end(args);
  return result;
}

int OutputString(const char* text) {
  int passed = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (debug_output_hook(static_cast<unsigned char>(*at)) == -1) break;
    ++passed;
  }
  return passed;
}

int IdentityOutputHook(int character) { return character; }

bool IsOutputHookSet() { return debug_output_hook != IdentityOutputHook; }

OutputHook SetDebugOutputHook(OutputHook hook) {
  const OutputHook previous = debug_output_hook;
  debug_output_hook = hook != nullptr ? hook : IdentityOutputHook;
  return previous;
}
