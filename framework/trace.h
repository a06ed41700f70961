#pragma once
// Tracing: the library's one diagnostic channel. A step is reported as a level, a module number, a
// message id and a text made from a pattern and Processor::Variant arguments; a failure as a level
// and a Common::Error. What lies below the process-wide threshold is dropped before anything is
// formatted. What passes goes to the built-in default sink first (a console line, written only
// through an output hook that the library never enables) and then to every sink registered here,
// in ascending order of their text callbacks' addresses.
//
// The library's own code traces with module 29 and a message id of 0 or a full error code:
//
//   LogMessage1(Common::EventLevelInfo, 0x1d, 0, 0, u"Copied '{0}'.", name);
//
// Tracing takes no lock. The threshold and the registry are written only while the trace is
// redirected (before work starts) and at shutdown; sink callbacks run on the tracing thread, one
// after another, without any guard: what a host's callback throws is the host's.
#include <cstdint>
#include <string>

#include "framework/error.h"
#include "framework/string.h"
#include "framework/variant.h"

namespace Common {

// A trace level. Values outside 1 to 5 may be passed; they print the letter '?'.
enum EventLevel : int32_t {
  EventLevelDebug = 1,
  EventLevelInfo = 2,
  EventLevelWarning = 3,
  EventLevelError = 4,
  EventLevelSevere = 5,
};

}  // namespace Common

// Only a threshold: above every level, it lets no message pass. The module's shutdown sets it.
constexpr int32_t TraceLevelShutdown = 6;

// The threshold at load.
constexpr int32_t kDefaultTraceLevel = Common::EventLevelInfo;

// The module of every trace of the library.
constexpr uint32_t kTraceModule = 0x1d;

// The event id of a console line, and the two halves of an error code that a text sink receives
// for a traced error (module, message id).
constexpr uint32_t MakeEventId(uint32_t module, uint32_t id) { return (module << 16) | id; }
constexpr uint32_t EventIdHigh(uint32_t value) { return value >> 16; }
constexpr uint32_t EventIdLow(uint32_t value) { return value & 0xFFFF; }

// The typed field records of an event callback. The library stores event callbacks but never calls
// one and never builds a field, so nothing reads these members; the record keeps its 16 bytes on
// the platform the library is made for.
struct EventField {
  const char16_t* name;
  uint32_t type;
  uint32_t size;
  const void* data;
};

#if defined(__i386__)
static_assert(sizeof(EventField) == 16, "the event field record of the host interface");
#endif

// (level, module, message id, NUL-terminated UTF-16 text).
using TraceCallback = void (*)(Common::EventLevel level, uint32_t module, uint32_t id,
                               const char16_t* text);
// (level, module, message id, text, fields, field count). Stored, never called.
using EventCallback = void (*)(Common::EventLevel level, uint32_t module, uint32_t id,
                               const char16_t* text, const EventField* fields, int32_t count);
// (level, error).
using ErrorCallback = void (*)(Common::EventLevel level, const Common::Error& error);

// The threshold: a message or error passes when its level is at least this (signed comparison).
void SetTraceLevel(int32_t level);
int32_t GetTraceLevel();

// Sets the registry entry of `text` to (`event`, `error`): a new entry for a new text callback, the
// pair replaced for one registered before. A null `text` registers nothing, whatever the other two
// are. Sinks are never removed.
void RegisterTraceSink(TraceCallback text, EventCallback event, ErrorCallback error);

// Formats `pattern` with the `count` arguments through a new Processor::MessageFormat and
// dispatches the text. With a count of 0 the pattern itself is the text, unformatted (a "{0}" in it
// stays). Below the threshold it returns at once: no format is made and no argument is asked for
// its value. An exception of the formatter (Processor::Variant::Error) passes to the caller, and
// nothing is dispatched for that message.
void TraceMessage(Common::EventLevel level, uint32_t module, uint32_t id,
                  const Processor::String& pattern, const Processor::Variant* args, uint32_t count);

// Dispatches the error when its level passes the threshold.
void TraceError(Common::EventLevel level, const Common::Error& error);

// Hands `text` to the default text sink, then to every registered text callback in ascending
// order of their addresses; nothing below the threshold.
void DispatchTraceText(Common::EventLevel level, uint32_t module, uint32_t id,
                       const char16_t* text);

// Hands the error to the default error sink, then to every registered sink in ascending order of
// the text callbacks: to its error callback, or, for an entry without one, to its text callback
// as the plain-text form of the chain with module EventIdHigh(code) and message id
// EventIdLow(code). Nothing below the threshold.
void DispatchTraceError(Common::EventLevel level, const Common::Error& error);

// TraceMessage with zero to three arguments. `reserved` is ignored (every caller passes 0). Each
// argument becomes one Processor::Variant of its own type, in order, so every type that a Variant
// is made from serves: UTF-16 and 8-bit texts, Processor::String, signed and unsigned 32-bit
// numbers, bool and Common::Error among them. The variants are made whatever the threshold.
inline void LogMessage0(Common::EventLevel level, uint32_t module, uint32_t id, uint32_t reserved,
                        const Processor::String& pattern) {
  static_cast<void>(reserved);
  TraceMessage(level, module, id, pattern, nullptr, 0);
}

template <typename A0>
void LogMessage1(Common::EventLevel level, uint32_t module, uint32_t id, uint32_t reserved,
                 const Processor::String& pattern, const A0& a0) {
  static_cast<void>(reserved);
  const Processor::Variant args[] = {Processor::Variant(a0)};
  TraceMessage(level, module, id, pattern, args, 1);
}

template <typename A0, typename A1>
void LogMessage2(Common::EventLevel level, uint32_t module, uint32_t id, uint32_t reserved,
                 const Processor::String& pattern, const A0& a0, const A1& a1) {
  static_cast<void>(reserved);
  const Processor::Variant args[] = {Processor::Variant(a0), Processor::Variant(a1)};
  TraceMessage(level, module, id, pattern, args, 2);
}

template <typename A0, typename A1, typename A2>
void LogMessage3(Common::EventLevel level, uint32_t module, uint32_t id, uint32_t reserved,
                 const Processor::String& pattern, const A0& a0, const A1& a1, const A2& a2) {
  static_cast<void>(reserved);
  const Processor::Variant args[] = {Processor::Variant(a0), Processor::Variant(a1),
                                     Processor::Variant(a2)};
  TraceMessage(level, module, id, pattern, args, 3);
}

// The library's own traces (module kTraceModule, message id 0): `text` as it stands, unformatted,
// or `pattern` formatted with one argument.
inline void Trace(Common::EventLevel level, const Processor::String& text) {
  LogMessage0(level, kTraceModule, 0, 0, text);
}

template <typename A0>
void Trace(Common::EventLevel level, const Processor::String& pattern, const A0& arg) {
  LogMessage1(level, kTraceModule, 0, 0, pattern, arg);
}

// A Processor::Variant has no form for a standard UTF-16 string: it goes as its NUL-terminated
// text.
inline void Trace(Common::EventLevel level, const Processor::String& pattern,
                  const std::u16string& arg) {
  LogMessage1(level, kTraceModule, 0, 0, pattern, arg.c_str());
}

// Traces `error` at `level` and gives it back, so that a failure is traced where it is returned.
inline Common::Error Traced(Common::EventLevel level, const Common::Error& error) {
  TraceError(level, error);
  return error;
}

// The form with three UTF-16 texts.
inline void LogMessage3b(Common::EventLevel level, uint32_t module, uint32_t id, uint32_t reserved,
                         const Processor::String& pattern, const char16_t* a0, const char16_t* a1,
                         const char16_t* a2) {
  LogMessage3(level, module, id, reserved, pattern, a0, a1, a2);
}
