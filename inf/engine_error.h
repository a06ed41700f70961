#pragma once
// Errors of the INF engine that carry a catalog text: made, given their cause, traced and thrown
// in one step, so that every failure the engine reports says why.
#include <cstdint>
#include <initializer_list>

#include "error_codes.h"
#include "framework/error.h"
#include "framework/string.h"
#include "framework/trace.h"
#include "framework/variant.h"

// Error `code` with the catalog text `message` formatted with `args` and `cause` (when it is an
// error) as its cause.
Common::Error MakeCatalogError(uint64_t tag, uint32_t code, uint32_t message,
                               std::initializer_list<Processor::Variant> args,
                               const Common::Error& cause = Common::Error());

// Error `code` whose text is the catalog text `message` as it stands, not formatted (a "{0}" or a
// quote in it stays); with `arg`, MakeCatalogError with that one argument and no cause.
Common::Error CatalogError(uint64_t tag, uint32_t code, uint32_t message);
Common::Error CatalogError(uint64_t tag, uint32_t code, uint32_t message,
                           const Processor::Variant& arg);

// Error `code` whose text the caller has already formatted.
Common::Error MakeTextError(uint64_t tag, uint32_t code, Processor::String text);

// The same error, traced at `level` and thrown.
[[noreturn]] void ThrowCatalogError(Common::EventLevel level, uint64_t tag, uint32_t code,
                                    uint32_t message,
                                    std::initializer_list<Processor::Variant> args,
                                    const Common::Error& cause);
