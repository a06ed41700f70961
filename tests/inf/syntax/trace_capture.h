#pragma once
// Records what the library traces, for the engine's tests: every line and every traced error from
// the level set here on. One recorder per test program; the sink, once registered, stays.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/error.h"
#include "framework/string.h"
#include "framework/trace.h"

namespace engine_test {

struct TraceLine {
  int32_t level;
  uint32_t id;
  std::string text;
};

struct TracedError {
  int32_t level;
  uint32_t code;
  std::string message;
  uint32_t cause;
};

inline std::string Utf8(const char16_t* text) {
  std::string out;
  if (text != nullptr) Processor::String(text).toUTF8String(out);
  return out;
}

inline std::string MessageOf(const Common::Error& error) {
  std::u16string text;
  error.GetMessage(text);
  return Utf8(text.c_str());
}

class TraceCapture {
 public:
  TraceCapture() {
    static bool registered = false;
    if (!registered) RegisterTraceSink(&Line, nullptr, &Error);
    registered = true;
    SetTraceLevel(Common::EventLevelDebug);
    Clear();
  }
  ~TraceCapture() { SetTraceLevel(kDefaultTraceLevel); }

  static void Clear() {
    Lines().clear();
    Errors().clear();
  }
  static std::vector<TraceLine>& Lines() {
    static std::vector<TraceLine> lines;
    return lines;
  }
  static std::vector<TracedError>& Errors() {
    static std::vector<TracedError> errors;
    return errors;
  }
  // The texts of the lines traced so far.
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const TraceLine& line : Lines()) texts.push_back(line.text);
    return texts;
  }

 private:
  static void Line(Common::EventLevel level, uint32_t module, uint32_t id, const char16_t* text) {
    if (module == kTraceModule) Lines().push_back({level, id, Utf8(text)});
  }
  static void Error(Common::EventLevel level, const Common::Error& error) {
    Errors().push_back({level, error.Code(), MessageOf(error), error.GetCause().Code()});
  }
};

}  // namespace engine_test
