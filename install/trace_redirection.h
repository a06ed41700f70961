#pragma once
// The process-wide record behind SetTraceRedirection: the host's three trace functions, read by
// forwarders that are registered with the trace-sink registry once, when the record is made.
#include "install/exports.h"

struct TraceRedirectionRecord {
  TraceTextCallback text;
  TraceEventCallback event;
  TraceErrorCallback error;
};

// The record, made on first use (safe against concurrent first uses): its fields null, the trace
// level lowered to 1 and the forwarders registered.
TraceRedirectionRecord& GetTraceRedirection();
