#pragma once
// Error codes of module 29 that the INF engine returns, and the answers of a host's INF filter
// that the engine understands. The driver installation adds its own in install/install_errors.h.
#include <cstdint>

#include "inf/syntax/syntax_codes.h"  // ErrInfContent

constexpr uint32_t ErrCancelled = 0x1d0001;         // the host cancelled
constexpr uint32_t ErrInvalidArgument = 0x1d0002;   // a missing argument or context
constexpr uint32_t ErrRegistryAccess = 0x1d0004;    // a key or value cannot be had or set
constexpr uint32_t ErrWinSources = 0x1d0190;        // no directory map of the offline Windows
constexpr uint32_t ErrRegistryOpen = 0x1d0191;      // the offline registry cannot be opened
constexpr uint32_t ErrNoSuitableDriver = 0x1d0192;  // drivers are still missing
constexpr uint32_t ErrInfRejected = 0x1d0198;       // an INF filter rejected the INF
constexpr uint32_t ErrInfOpen = 0x1d0199;           // a dependent INF cannot be parsed
constexpr uint32_t ErrNoInfFiles = 0x1d019b;        // no INF file in any location
constexpr uint32_t ErrNoLocation = 0x1d019c;        // no location and no INF directory
constexpr uint32_t ErrServiceInstall = 0x1d019f;    // a services section failed
