#pragma once
// The error code of module 29 that the INF parser raises; the engine's own are in
// inf/engine_codes.h.
#include <cstdint>

// An INF lacks a section, entry or field, has a malformed one, or names a file or path that is not
// a plain relative name.
constexpr uint32_t ErrInfContent = 0x1d019a;
