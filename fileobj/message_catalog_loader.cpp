#include "fileobj/message_catalog_loader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/resource_file.h"
#include "framework/endian.h"
#include "framework/message_catalog.h"
#include "message_ids.h"

namespace {

constexpr char kCatalogMember[] = "halvane.msg";
constexpr uint32_t kHeaderSize = 8;  // u32 count, u32 text size

bool IsEightBitEntry(uint32_t index) {
  for (uint32_t entry : MessageId::kEightBitEntries) {
    if (entry == index) return true;
  }
  return false;
}

// Whether a text of the entry's kind starts at `offset` and ends with its NUL inside the area. A
// UTF-16 text must also start at an even offset, so that readers see aligned code units.
bool IsCompleteText(const char* area, uint32_t size, uint32_t offset, bool eight_bit) {
  if (offset >= size) return false;
  if (eight_bit) return std::memchr(area + offset, '\0', size - offset) != nullptr;
  if (offset % 2 != 0) return false;
  for (uint32_t at = offset; size - at >= 2; at += 2) {
    if (area[at] == '\0' && area[at + 1] == '\0') return true;
  }
  return false;
}

// The layout check that comes before any allocation: the header's sizes must fit the member.
bool FitsMember(si_file& file, uint32_t count, uint32_t text_size) {
  const uint64_t member_size = file.GetSize();
  if (file.failed()) return false;
  const uint64_t needed = uint64_t{kHeaderSize} + uint64_t{4} * count + text_size;
  return needed <= member_size;
}

char* g_catalog_block = nullptr;

void ReleaseCatalogBlock() { delete[] g_catalog_block; }

// The library's catalog initialiser. The priority puts it after the module's shutdown-hook
// registration (101) and before every initialiser of default priority, so that every static
// object may use catalog texts while it is being constructed. It is noexcept: a resource library
// that cannot be loaded throws, and the process is then terminated like on any other failure.
__attribute__((constructor(32767))) void LoadCatalogAtStartUp() noexcept {
  LoadModuleMessages(g_catalog_block);
  // Registered after the catalog load, so it runs before the exit handlers of everything the
  // load created and after those of every static object made later.
  std::atexit(ReleaseCatalogBlock);
}

}  // namespace

bool LoadMessageCatalog(const char* name, const void** table, uint32_t expected_count,
                        char*& block) {
  std::unique_ptr<si_file> file(ResourceOpenHook(name));
  if (file == nullptr) return false;

  unsigned char header[kHeaderSize];
  ReadExact(*file, header, sizeof header);
  if (file->failed()) return false;
  const uint32_t count = endian::Read32le(header);
  const uint32_t text_size = endian::Read32le(header + 4);
  if (count != expected_count || !FitsMember(*file, count, text_size)) return false;

  std::vector<unsigned char> offset_bytes(size_t{4} * count);
  ReadExact(*file, offset_bytes.data(), static_cast<uint32_t>(offset_bytes.size()));
  if (file->failed()) return false;

  block = new (std::nothrow) char[text_size];
  if (block == nullptr) return false;
  ReadExact(*file, block, text_size);
  if (file->failed()) return false;

  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = endian::Read32le(&offset_bytes[size_t{4} * i]);
    if (!IsCompleteText(block, text_size, offset, IsEightBitEntry(i))) return false;
  }
  for (uint32_t i = 0; i < count; ++i)
    table[i] = block + endian::Read32le(&offset_bytes[size_t{4} * i]);
  PublishMessageCatalogRange(block, block + text_size);
  return true;
}

void LoadModuleMessages(char*& block) {
  block = nullptr;
  if (!LoadMessageCatalog(kCatalogMember, MessageCatalog, MessageCatalogCount, block)) abort();
}
