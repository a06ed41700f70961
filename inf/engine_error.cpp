/*
 * Builds the INF engine's errors from a tag, a code and a text. MakeCatalogError does the
 * formatting: the one-argument CatalogError and ThrowCatalogError both go through it, while the
 * other two builders take their text as it is. Nothing here is traced except by ThrowCatalogError,
 * so reporting a returned error is left to the caller.
 */
#include "inf/engine_error.h"

#include <vector>

#include "framework/message_catalog.h"
#include "framework/message_format.h"
#include "framework/string.h"

Common::Error MakeCatalogError(uint64_t tag, uint32_t code, uint32_t message,
                               std::initializer_list<Processor::Variant> args,
                               const Common::Error& cause) {
  const std::vector<Processor::Variant> values(args);
  Processor::String text = Processor::FormatMessageArgs(
      Processor::String(CatalogText(message)), values.data(), static_cast<int32_t>(values.size()));
  Common::Error error(tag, code, text.c_str());
  // Code 0 means no error, so such a cause is left off.
  if (cause.Code() != 0) error.SetCause(cause);
  return error;
}

Common::Error CatalogError(uint64_t tag, uint32_t code, uint32_t message) {
  return Common::Error(tag, code, CatalogText(message));
}

Common::Error CatalogError(uint64_t tag, uint32_t code, uint32_t message,
                           const Processor::Variant& arg) {
  return MakeCatalogError(tag, code, message, {arg});
}

Common::Error MakeTextError(uint64_t tag, uint32_t code, Processor::String text) {
  return Common::Error(tag, code, text.c_str());
}

void ThrowCatalogError(Common::EventLevel level, uint64_t tag, uint32_t code, uint32_t message,
                       std::initializer_list<Processor::Variant> args, const Common::Error& cause) {
  const Common::Error error = MakeCatalogError(tag, code, message, args, cause);
  TraceError(level, error);
  throw error;
}
