#pragma once
// Errors of the INF engine that carry a catalog text: made, given their cause, traced and thrown
// in one step, so that every failure the engine reports says why.
#include <cstdint>
#include <initializer_list>

#include "framework/error.h"
#include "framework/trace.h"
#include "framework/variant.h"

// An INF lacks a section, entry or field, has a malformed one, or names a file or path that is not
// a plain relative name.
constexpr uint32_t ErrInfContent = 0x1d019a;

// Error `code` with the catalog text `message` formatted with `args` and `cause` as its cause.
Common::Error MakeCatalogError(uint64_t tag, uint32_t code, uint32_t message,
                               std::initializer_list<Processor::Variant> args,
                               const Common::Error& cause);

// The same error, traced at `level` and thrown.
[[noreturn]] void ThrowCatalogError(Common::EventLevel level, uint64_t tag, uint32_t code,
                                    uint32_t message,
                                    std::initializer_list<Processor::Variant> args,
                                    const Common::Error& cause);
