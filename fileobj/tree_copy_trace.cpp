#include "fileobj/tree_copy_trace.h"

// FIXME: trace at the warning level once tracing is available.
void TraceTreeCopyRefusal(const Common::Error& /*error*/) {}
