#pragma once
// Error codes of module 29 that the driver installation raises beside those of the engine.
#include <cstdint>

#include "inf/engine_codes.h"  // ErrCancelled, ErrInfRejected

constexpr uint32_t ErrPlatformMismatch = 0x1d0008;    // a 64-bit Windows, a processor without
                                                      // long mode
constexpr uint32_t ErrStorageUnavailable = 0x1d0193;  // a storage cannot be used
constexpr uint32_t ErrNoDriverInInf = 0x1d0194;       // devices left without driver
constexpr uint32_t ErrFileNotFound = 0x1d0195;        // a needed file is missing, nobody to ask
constexpr uint32_t ErrTempFolder = 0x1d025c;          // the temporary or assistant folder
constexpr uint32_t ErrResourceMissing = 0x1d0332;     // an embedded resource is missing
