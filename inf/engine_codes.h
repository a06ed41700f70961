#pragma once
// Error codes of module 29 that the install run and the section install return, beside those of
// the install actions.
#include <cstdint>

#include "inf/install_errors.h"

constexpr uint32_t ErrWinSources = 0x1d0190;        // no directory map of the offline Windows
constexpr uint32_t ErrRegistryOpen = 0x1d0191;      // the offline registry cannot be opened
constexpr uint32_t ErrNoSuitableDriver = 0x1d0192;  // drivers are still missing
constexpr uint32_t ErrInfOpen = 0x1d0199;           // a dependent INF cannot be parsed
constexpr uint32_t ErrNoInfFiles = 0x1d019b;        // no INF file in any location
constexpr uint32_t ErrNoLocation = 0x1d019c;        // no location and no INF directory
