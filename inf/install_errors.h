#pragma once
// Error codes of module 29 that the install actions return.
#include <cstdint>

#include "inf/engine_error.h"  // ErrInfContent

constexpr uint32_t ErrInvalidArgument = 0x1d0002;  // a missing argument or context
constexpr uint32_t ErrRegistryAccess = 0x1d0004;   // a key or value cannot be had or set
constexpr uint32_t ErrServiceInstall = 0x1d019f;   // a services section failed
