#pragma once
// Error codes of module 29 that the INF engine returns (ErrCancelled ... ErrServiceInstall, with
// the parser's ErrInfContent); the driver installation raises its own beside them. All of them
// come from the library's one table of codes.
#include "error_codes.h"
