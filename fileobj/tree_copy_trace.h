#pragma once
// The tree copy's tracing seam. The copy reports here what it leaves out on its own decision (an
// entry whose name it refused, a subpath it refused) so that the trace shows why a copy ended with
// false. Until the tracing subsystem wires it, it records nothing.
#include "framework/error.h"

// `error` carries the code, the place and, as its token field, the refused name.
void TraceTreeCopyRefusal(const Common::Error& error);
