#include "framework/trace.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "framework/message_format.h"
#include "framework/trace_console.h"

namespace {

// Orders text callbacks by their addresses; the built-in comparison of function pointers promises
// no order.
struct ByAddress {
  bool operator()(TraceCallback a, TraceCallback b) const {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
  }
};

using TraceSinkMap = std::map<TraceCallback, std::pair<EventCallback, ErrorCallback>, ByAddress>;

// Written by SetTraceLevel only (trace redirection and the module's shutdown) and read by every
// trace; relaxed, since nothing else is published through it.
std::atomic<int32_t> trace_threshold{kDefaultTraceLevel};

// The registry. Null until its initialiser has run at load and again once its exit handler has
// destroyed it, so a trace from an exit handler that runs later reaches the default sink only.
TraceSinkMap* trace_sinks = nullptr;

void DestroyTraceSinks() {
  TraceSinkMap* const sinks = trace_sinks;
  trace_sinks = nullptr;
  delete sinks;
}

// The registry's initialiser, of default priority: the catalog is loaded before it, and the
// registry is destroyed with the other static objects, before the module's own exit handler.
const bool trace_sinks_created =
    (trace_sinks = new TraceSinkMap(), std::atexit(DestroyTraceSinks), true);

bool BelowThreshold(int32_t level) {
  return level < trace_threshold.load(std::memory_order_relaxed);
}

}  // namespace

void SetTraceLevel(int32_t level) { trace_threshold.store(level, std::memory_order_relaxed); }

int32_t GetTraceLevel() { return trace_threshold.load(std::memory_order_relaxed); }

void RegisterTraceSink(TraceCallback text, EventCallback event, ErrorCallback error) {
  if (text == nullptr || trace_sinks == nullptr) return;
  (*trace_sinks)[text] = std::make_pair(event, error);
}

void TraceMessage(Common::EventLevel level, uint32_t module, uint32_t id,
                  const Processor::String& pattern, const Processor::Variant* args,
                  uint32_t count) {
  if (BelowThreshold(level)) return;
  Processor::String text;
  if (count == 0) {
    text = pattern;
  } else {
    const std::unique_ptr<Processor::MessageFormat> format(Processor::MessageFormat::Create());
    format->Format(text, pattern, args, static_cast<int32_t>(count));
  }
  DispatchTraceText(level, module, id, text.c_str());
}

void TraceError(Common::EventLevel level, const Common::Error& error) {
  if (BelowThreshold(level)) return;
  DispatchTraceError(level, error);
}

void DispatchTraceText(Common::EventLevel level, uint32_t module, uint32_t id,
                       const char16_t* text) {
  if (BelowThreshold(level)) return;
  DefaultTextSink(level, module, id, text);
  if (trace_sinks == nullptr) return;
  for (const auto& sink : *trace_sinks) sink.first(level, module, id, text);
}

void DispatchTraceError(Common::EventLevel level, const Common::Error& error) {
  if (BelowThreshold(level)) return;
  DefaultErrorSink(level, error);
  if (trace_sinks == nullptr) return;
  for (const auto& sink : *trace_sinks) {
    if (ErrorCallback error_sink = sink.second.second) {
      error_sink(level, error);
      continue;
    }
    Processor::String text = FormatErrorText(error);
    sink.first(level, EventIdHigh(error.Code()), EventIdLow(error.Code()), text.c_str());
  }
}
