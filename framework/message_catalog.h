#pragma once
// Process-wide data of the message catalog: the table of text pointers that every reader indexes
// and the address range of the loaded catalog block. Both are written once, by the catalog loader
// while the library is being loaded, and only read afterwards; no lock guards them.
#include <cstdint>

#include "message_ids.h"

// Number of entries the library was built with; a catalog holding any other count is refused.
constexpr uint32_t MessageCatalogCount = MessageId::kCount;

// Entry i points at text i inside the catalog block: a NUL-terminated UTF-16 text, except for the
// few 8-bit entries (MessageId::kEightBitEntries), which are NUL-terminated byte strings.
// Every entry is null until the catalog is loaded.
extern const void* MessageCatalog[MessageCatalogCount];

// Entry `index` as a UTF-16 text; null before loading or for an index outside the table.
const char16_t* CatalogText(uint32_t index);

// Publishes the block of the loaded catalog as the half-open range [start, end). Called by the
// loader once the block is filled. Before it is called the range is empty.
void PublishMessageCatalogRange(const void* start, const void* end);

// Whether `text` lies inside the published catalog block. Error records keep the address of such
// a text instead of copying it, since the block outlives every record.
bool IsCatalogText(const void* text);
