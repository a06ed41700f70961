#pragma once
// Error codes of module 29 that the driver installation raises beside those of the engine
// (ErrPlatformMismatch, ErrStorageUnavailable, ErrNoDriverInInf, ErrFileNotFound,
// ErrTempFolder, ErrResourceMissing). All of them come from the library's one table of codes.
#include "inf/engine_codes.h"
