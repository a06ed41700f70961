#pragma once
// The error code of module 29 that the INF parser raises, ErrInfContent: an INF lacks a section,
// entry or field, has a malformed one, or names a file or path that is not a plain relative name.
// It comes from the library's one table of codes, as the engine's own do.
#include "error_codes.h"
