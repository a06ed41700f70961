#include "framework/message_catalog.h"

#include <functional>

const void* MessageCatalog[MessageCatalogCount] = {};

namespace {

// Zero until the loader publishes the block; an empty range contains no address.
const void* g_catalog_start = nullptr;
const void* g_catalog_end = nullptr;

}  // namespace

const char16_t* CatalogText(uint32_t index) {
  if (index >= MessageCatalogCount) return nullptr;
  return static_cast<const char16_t*>(MessageCatalog[index]);
}

void PublishMessageCatalogRange(const void* start, const void* end) {
  g_catalog_start = start;
  g_catalog_end = end;
}

bool IsCatalogText(const void* text) {
  // std::less gives a total order over unrelated pointers, which the built-in operators do not.
  std::less<const void*> before;
  return text != nullptr && !before(text, g_catalog_start) && before(text, g_catalog_end);
}
