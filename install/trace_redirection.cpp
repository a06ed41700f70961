/*
 * Relays the library's trace output to functions the host supplies. The first GetTraceRedirection
 * call registers the forwarders; from then on a forwarder looks up the shared record for each
 * event and drops the event while the host's field for it is null.
 */
#include "install/trace_redirection.h"

namespace {

// The host's text type is unsigned short, the library's char16_t: the same 16-bit units.
static_assert(sizeof(unsigned short) == sizeof(char16_t), "UTF-16 units");

const unsigned short* HostText(const char16_t* text) {
  return reinterpret_cast<const unsigned short*>(text);
}

void ForwardTraceText(Common::EventLevel level, uint32_t module, uint32_t code,
                      const char16_t* text) {
  const TraceTextCallback host = GetTraceRedirection().text;
  if (host != nullptr) host(level, module, code, HostText(text));
}

void ForwardTraceEvent(Common::EventLevel level, uint32_t module, uint32_t code,
                       const char16_t* text, const EventField* fields, int32_t count) {
  const TraceEventCallback host = GetTraceRedirection().event;
  if (host != nullptr) host(level, module, code, HostText(text), fields, count);
}

void ForwardTraceError(Common::EventLevel level, const Common::Error& error) {
  const TraceErrorCallback host = GetTraceRedirection().error;
  if (host != nullptr) host(level, error);
}

TraceRedirectionRecord* MakeRecord() {
  static TraceRedirectionRecord record{nullptr, nullptr, nullptr};
  SetTraceLevel(Common::EventLevelDebug);
  // Nothing after this call may trace on this thread: a forwarder would enter GetTraceRedirection
  // while its static is still being initialised.
  RegisterTraceSink(&ForwardTraceText, &ForwardTraceEvent, &ForwardTraceError);
  return &record;
}

}  // namespace

TraceRedirectionRecord& GetTraceRedirection() {
  static TraceRedirectionRecord* const record = MakeRecord();
  return *record;
}
