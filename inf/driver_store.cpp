#include "inf/driver_store.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/outside_names.h"
#include "framework/endian.h"
#include "framework/error.h"
#include "framework/string_util.h"
#include "framework/trace.h"
#include "inf/engine_error.h"
#include "message_ids.h"

namespace {

constexpr uint64_t kTagOpenIndex = 0x5d0c3b7a19e24f61ULL;
constexpr uint64_t kTagReadIndex = 0x2a9f61c4d8b3e705ULL;

constexpr const char16_t* kTableFile = u"infpub.dat";
constexpr const char16_t* kStringsFile = u"infstor.dat";

// "infpub.dat": the size bound at 0, then the 509 chain heads from 16.
constexpr uint32_t kBuckets = 509;
constexpr uint32_t kBoundOffset = 0;
constexpr uint32_t kHeadsOffset = 16;
// A chain head must lie above this (below the end of the head table, 2052, as stored indexes have
// it) and below the size bound.
constexpr int32_t kLowestHead = 2035;
// An entry: 16 bytes not read, the next entry's offset, the name and its 0 unit, 32 bytes not read,
// eight record references.
constexpr uint32_t kNextOffset = 16;
constexpr uint32_t kNameOffset = 20;
constexpr uint32_t kAfterNameSize = 64;
constexpr uint32_t kReferencesOffset = 32;
constexpr uint32_t kReferences = 8;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr uint32_t kNoReference = 0xFFFFFFFF;
// The smallest entry a chain can step over: its header, an empty name and what follows the name.
constexpr uint64_t kSmallestEntry = kNameOffset + 2 + kAfterNameSize;
// A stored name, or a record's folder name, is read through a window of this many bytes and must
// end with its 0 unit inside it: at most 1023 units of text.
constexpr uint32_t kTextWindow = 2048;
// "infstor.dat": a record's folder name follows 20 bytes not read.
constexpr uint32_t kRecordNameOffset = 20;

struct FileDeleter {
  void operator()(ri_file* file) const { delete file; }
};

[[noreturn]] void ThrowReadError(ri_file& file) {
  ThrowCatalogError(Common::EventLevelError, kTagReadIndex, ErrDriverStoreDb,
                    MessageId::kReadDriverStoreFailed, {}, TakeError(file));
}

// Reads up to `size` bytes at `offset` (the low half of the position); the count read. A read
// that leaves the file in error throws.
uint32_t ReadAt(ri_file& file, uint64_t offset, void* buffer, uint32_t size) {
  file.SeekSet(static_cast<int64_t>(offset));
  if (file.failed()) ThrowReadError(file);
  uint32_t count = 0;
  file.Read(buffer, size, count);
  if (file.failed()) ThrowReadError(file);
  return count;
}

uint64_t SizeOf(ri_file& file) {
  const uint64_t size = file.GetSize();
  if (file.failed()) ThrowReadError(file);
  return size;
}

// The 32-bit word at `offset`, or false when the file ends before it.
bool ReadWord(ri_file& file, uint64_t offset, uint32_t& value) {
  unsigned char bytes[4];
  if (ReadAt(file, offset, bytes, sizeof(bytes)) < sizeof(bytes)) return false;
  value = endian::Read32le(bytes);
  return true;
}

// The text at `offset`, read through the window and ended by its 0 unit inside what was read;
// false when the file has no such text there.
bool ReadBoundedText(ri_file& file, uint64_t offset, std::u16string& text) {
  unsigned char bytes[kTextWindow];
  const uint32_t count = ReadAt(file, offset, bytes, sizeof(bytes));
  for (uint32_t unit = 0; unit < count / 2; ++unit) {
    const char16_t value = endian::Read16le(bytes + 2 * unit);
    if (value == 0) return true;
    text.push_back(value);
  }
  text.clear();
  return false;
}

std::unique_ptr<ri_file, FileDeleter> OpenIndexFile(ri_dir& dir, const char16_t* name) {
  std::unique_ptr<ri_file, FileDeleter> file(dir.OpenFile(name, false));
  if (file == nullptr) {
    ThrowCatalogError(Common::EventLevelError, kTagOpenIndex, ErrDriverStoreDb,
                      MessageId::kOpenDriverStoreIndexFailed, {Processor::Variant(name)},
                      TakeError(dir));
  }
  return file;
}

// The eight record references of the entry at `entry`; false when the entry is cut short.
bool ReadReferences(ri_file& table, uint32_t entry, uint32_t (&references)[kReferences]) {
  std::u16string stored;
  const uint64_t name_at = uint64_t{entry} + kNameOffset;
  if (!ReadBoundedText(table, name_at, stored)) return false;
  unsigned char after_name[kAfterNameSize];
  const uint64_t after_at = name_at + 2 * (stored.size() + 1);
  if (ReadAt(table, after_at, after_name, sizeof(after_name)) < sizeof(after_name)) return false;
  for (uint32_t i = 0; i < kReferences; ++i) {
    references[i] = endian::Read32le(after_name + kReferencesOffset + 4 * i);
  }
  return true;
}

// The first reference whose record holds a usable folder name.
bool ReadFolderName(ri_file& strings, const uint32_t (&references)[kReferences],
                    Processor::String& folder) {
  const uint64_t size = SizeOf(strings);
  for (uint32_t reference : references) {
    if (reference == kNoReference || reference >= size) continue;
    std::u16string name;
    if (!ReadBoundedText(strings, uint64_t{reference} + kRecordNameOffset, name)) continue;
    // The name becomes a folder below the driver store: one component, nothing else.
    if (!IsPlainName(name.c_str())) continue;
    folder = Processor::String(name.c_str());
    return true;
  }
  return false;
}

}  // namespace

int32_t DriverStoreHash(const char16_t* name) {
  uint32_t sum = 0;  // the stored tables add with 32-bit wrap-around
  for (const char16_t* unit = name; *unit != 0; ++unit) {
    sum += static_cast<uint32_t>(string_tolower(*unit));
  }
  return static_cast<int32_t>(sum) % static_cast<int32_t>(kBuckets);
}

uint32_t DriverStoreFindEntry(ri_file* file, const char16_t* name) {
  if (file == nullptr || name == nullptr) return 0;
  const int32_t hash = DriverStoreHash(name);
  if (hash < 0) return 0;  // no bucket of the table
  uint32_t bound = 0;
  uint32_t head = 0;
  if (!ReadWord(*file, kBoundOffset, bound)) return 0;
  if (!ReadWord(*file, kHeadsOffset + 4 * static_cast<uint32_t>(hash), head)) return 0;
  if (static_cast<int32_t>(head) <= kLowestHead ||
      static_cast<int32_t>(head) >= static_cast<int32_t>(bound)) {
    return 0;
  }
  const uint64_t file_size = SizeOf(*file);
  const size_t length = std::char_traits<char16_t>::length(name);
  // One unit more than the name, and a 0 unit after it: a longer stored name differs at the
  // last unit read, a shorter one at its own 0 unit.
  std::vector<unsigned char> bytes(2 * (length + 1));
  std::vector<char16_t> stored(length + 2);
  std::set<uint32_t> visited;
  const uint64_t most_steps = file_size / kSmallestEntry;
  for (uint32_t entry = head;;) {
    if (entry >= file_size || !visited.insert(entry).second || visited.size() > most_steps) {
      return 0;  // past the file, or a chain that loops
    }
    uint32_t next = 0;
    if (!ReadWord(*file, uint64_t{entry} + kNextOffset, next)) return 0;
    std::fill(bytes.begin(), bytes.end(), 0);
    const uint32_t count = ReadAt(*file, uint64_t{entry} + kNameOffset, bytes.data(),
                                  static_cast<uint32_t>(bytes.size()));
    if (count == 0) return 0;
    for (size_t i = 0; i <= length; ++i) stored[i] = endian::Read16le(bytes.data() + 2 * i);
    stored[length + 1] = 0;
    if (string_casecmp(stored.data(), name, -1) == 0) return entry;
    if (next == kEndOfChain) return 0;
    entry = next;
  }
}

bool FindInDriverStore(ri_dir* dir, const Processor::String& inf_name, Processor::String& folder) {
  if (inf_name.IsEmpty() || dir == nullptr) return false;
  auto table = OpenIndexFile(*dir, kTableFile);
  auto strings = OpenIndexFile(*dir, kStringsFile);
  Processor::String name(inf_name);
  const uint32_t entry = DriverStoreFindEntry(table.get(), name.c_str());
  if (entry == 0) return false;
  uint32_t references[kReferences];
  if (!ReadReferences(*table, entry, references)) return false;
  return ReadFolderName(*strings, references, folder);
}
