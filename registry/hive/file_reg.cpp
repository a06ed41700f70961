/*
 * Gives path-based access to the keys and values of a hive file through handles that pair a shared
 * Hive with a key offset. Adopt makes the one handle that owns the Hive; handles reached from it
 * by opening or creating subkeys borrow the same pointer, so they must not be used once the owner
 * has closed. The handle caches no key data: each call reads the key's cells again or passes its
 * offset to the registry functions that do the work. Opening and creating share one path walk and
 * differ only in the step applied to each component.
 */
#include "registry/hive/file_reg.h"

#include <vector>

#include "fileobj/dir.h"
#include "framework/trace.h"
#include "registry/hive/cell_name.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_file.h"
#include "registry/hive/hive_format.h"
#include "registry/hive/key_cell.h"
#include "registry/hive/subkey_index.h"
#include "registry/hive/value_cell.h"

using registry::Hive;
using registry::HiveFile;
using registry::KeyNode;

using registry_format::kRegBinary;
using registry_format::kRegDword;
using registry_format::kRegSz;

namespace {

constexpr char16_t kLostChangesText[] =
    u"A registry hive could not be written back to its file when its last key was closed; its "
    u"changes are lost.";

}  // namespace

ri_reg::~ri_reg() = default;
ro_reg::~ro_reg() = default;
rio_reg::~rio_reg() = default;

file_reg::file_reg() = default;

// Borrows the other handle's hive: with owns_hive_ false, deleting this handle never closes the
// hive. No reference is counted, so the owner has to outlive it.
file_reg::file_reg(const file_reg& other, uint64_t key_offset, uint32_t depth)
    : hive_(other.hive_), owns_hive_(false), key_offset_(key_offset), depth_(depth) {}

// A destructor has no caller to report to: a root handle whose hive cannot be written back traces
// the loss instead of dropping it.
file_reg::~file_reg() {
  if (Close()) return;
  LogMessage0(Common::EventLevelSevere, registry::kRegistryModule, 0, 0,
              Processor::String(kLostChangesText));
}

// A borrowing handle has nothing to write and reports true. The owner clears its fields after
// deleting the hive, so a second call, such as the destructor's after an explicit Close, does
// nothing and returns true, and later calls on this handle fail their null checks.
bool file_reg::Close() {
  if (!owns_hive_) return true;
  const bool written = hive_->Close();
  delete hive_;
  hive_ = nullptr;
  owns_hive_ = false;
  key_offset_ = 0;
  return written;
}

// A file that is there but is no hive this code can use is an error of the volume's: its reason is
// traced, as the handle can only say null.
file_reg* file_reg::Adopt(std::unique_ptr<HiveFile> file, bool read_only, const WString& name) {
  if (file == nullptr) return nullptr;
  std::unique_ptr<file_reg> handle(new file_reg());
  // The Hive constructor fills in the handle's key_offset_ with the root cell's offset, so the
  // handle has to exist first. Until owns_hive_ is set the two objects are owned separately, and
  // an early return frees both without the handle trying to close anything.
  std::unique_ptr<Hive> hive(new Hive(std::move(file), handle->key_offset_, read_only));
  if (!hive->IsValid() || handle->key_offset_ == 0) {
    const char* reason = hive->open_error() != registry::HiveOpenError::kNone
                             ? registry::DescribeHiveOpenError(hive->open_error())
                             : "no root key";
    LogMessage2(Common::EventLevelError, registry::kRegistryModule, 0, 0,
                Processor::String(u"The registry hive '{0}' cannot be opened: {1}."),
                Processor::String(name.c_str()), reason);
    (void)hive->Close();
    return nullptr;
  }
  handle->hive_ = hive.release();
  handle->owns_hive_ = true;
  return handle.release();
}

file_reg* file_reg::Open(ri_dir* directory, const WString& name) {
  return Adopt(registry::OpenHiveFile(directory, name), true, name);
}

file_reg* file_reg::Open(rio_dir* directory, const WString& name, bool read_only) {
  if (read_only) {
    return Adopt(registry::OpenHiveFile(static_cast<ri_dir*>(directory), name), true, name);
  }
  return Adopt(registry::OpenHiveFileRW(directory, name), false, name);
}

file_reg* file_reg::Open(std::unique_ptr<HiveFile> file, bool read_only) {
  return Adopt(std::move(file), read_only, u"");
}

// Encodes the stored name as UTF-16LE so that MatchName compares by full case folding, the rule
// for wide stored names. A three-unit name becomes 6 bytes, and MatchName compares 6 / 2 units
// with the wanted length.
bool file_reg::NamesMatch(const WString& wanted, const WString& stored) {
  const std::string bytes = registry::EncodeName(stored, true);
  return registry::MatchName(registry::NameForMatch(wanted),
                             reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()), false);
}

// Key paths

file_reg* file_reg::OpenSubkey(const WString& name) const {
  KeyNode node;
  // An empty component names no key, whatever names the hive holds.
  if (name.empty() || !registry::ReadKeyNode(*hive_, key_offset_, node)) return nullptr;
  const uint64_t found = registry::FindSubkey(*hive_, node.subkey_list(), name);
  if (found == 0) return nullptr;
  return new file_reg(*this, found, depth_ + 1);
}

// The key cell is made first and freed again when the insert is refused; the security cell counts
// the key only once it is listed.
file_reg* file_reg::CreateSubkey(const WString& name, registry::AddStatus& status) const {
  // Set before the first check so that each early return reports a refusal; AddSubkey then
  // replaces it with its own result.
  status = registry::AddStatus::kRefused;
  // The new key gets depth_ + 1, so a parent already at kMaxKeyDepth can take no subkeys, while
  // one level above it still can.
  if (depth_ >= registry::kMaxKeyDepth) return nullptr;
  const uint64_t key = registry::CreateKeyCell(*hive_, key_offset_, name);
  if (key == 0) return nullptr;
  status = registry::AddSubkey(*hive_, key_offset_, name, key);
  if (status != registry::AddStatus::kAdded) {
    (void)hive_->FreeCell(key);
    return nullptr;
  }
  if (!registry::AddSecurityReference(*hive_, key)) {
    status = registry::AddStatus::kRefused;
    return nullptr;
  }
  return new file_reg(*this, key, depth_ + 1);
}

file_reg* file_reg::OpenOrCreateSubkey(const WString& name, registry::AddStatus& status) const {
  // Stays kAdded when the subkey exists or the name is empty. A null result together with kAdded
  // therefore means that creation was not attempted for this component.
  status = registry::AddStatus::kAdded;
  if (file_reg* existing = OpenSubkey(name)) return existing;
  if (name.empty()) return nullptr;
  return CreateSubkey(name, status);
}

// Applies step to each component in turn and returns the last handle, which the caller owns. For
// "A\B\" the final backslash is dropped, then "A" is taken from 0 and "B" from 2. Just one
// trailing backslash is forgiven: a leading or doubled one yields an empty component, which both
// steps turn into null. When creating, components made before a failing one stay in the hive.
template <typename Step>
file_reg* file_reg::Walk(const WString& path, Step step) const {
  if (hive_ == nullptr || key_offset_ == 0) return nullptr;
  WString rest = path;
  if (!rest.empty() && rest.back() == u'\\') rest.pop_back();
  if (rest.empty()) return nullptr;
  // Starts from a borrowing duplicate, so that the loop can delete each handle it leaves behind
  // without touching this one.
  std::unique_ptr<file_reg> current(new file_reg(*this, key_offset_, depth_));
  size_t start = 0;
  while (true) {
    const size_t end = rest.find(u'\\', start);
    const WString component =
        rest.substr(start, end == WString::npos ? WString::npos : end - start);
    // The step runs before reset deletes the old handle, which it still reads. The new handle
    // keeps only the hive pointer and its own offset, so losing its predecessor does no harm.
    current.reset(step(*current, component));
    if (current == nullptr) return nullptr;
    if (end == WString::npos) return current.release();
    start = end + 1;
  }
}

file_reg* file_reg::OpenKey(const WString& path) {
  return Walk(path, [](const file_reg& key, const WString& name) { return key.OpenSubkey(name); });
}

file_reg* file_reg::CreateKey(const WString& path) {
  registry::AddStatus status = registry::AddStatus::kAdded;
  return CreateKey(path, status);
}

file_reg* file_reg::CreateKey(const WString& path, registry::AddStatus& status) {
  status = registry::AddStatus::kAdded;
  return Walk(path, [&status](const file_reg& key, const WString& name) {
    return key.OpenOrCreateSubkey(name, status);
  });
}

// The pointer is borrowed, and null once an owning handle has been closed.
registry::Hive* registry::HiveOf(const file_reg& key) { return key.hive_; }

// Reading

bool file_reg::QueryValue(const WString& name, void* data, uint32_t* count) {
  uint32_t type = 0;
  return QueryValue(name, data, count, &type);
}

bool file_reg::QueryValue(const WString& name, void* data, uint32_t* count, uint32_t* type) {
  // Count and type are zeroed as well, so a caller that ignores the result, as GetString does on
  // its first call, sees no type and no data.
  if (hive_ == nullptr || key_offset_ == 0) {
    *count = 0;
    *type = 0;
    return false;
  }
  return registry::QueryValue(*hive_, key_offset_, name, data, count, type);
}

// Queries twice: first without a buffer for the type and byte length, then for the data. Any type
// other than kRegSz gives the fallback, and the result ends at the first NUL even when more data
// is stored.
WString file_reg::GetString(const WString& name, const WString& fallback) {
  uint32_t length = 0;
  uint32_t type = 0;
  (void)QueryValue(name, nullptr, &length, &type);
  if (type != kRegSz) return fallback;
  // Room for the data and a terminating NUL unit even when the length is odd; the length was
  // checked against the value's storage before it was reported.
  std::vector<char16_t> text((uint64_t{length} + 3) / 2 + 1, 0);
  // Passes the exact byte length, not the larger buffer size, so the zero units behind the data
  // remain as terminator. A length of 5 gets 5 units, 10 bytes.
  uint32_t capacity = length;
  if (!QueryValue(name, text.data(), &capacity)) return fallback;
  return WString(text.data());
}

uint32_t file_reg::GetDword(const WString& name, uint32_t fallback) {
  // Zeroed because a stored value may be shorter than 4 bytes: the bytes 34 12 alone read as
  // 0x1234.
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint32_t count = sizeof bytes;
  uint32_t type = 0;
  if (!QueryValue(name, bytes, &count, &type) || type != kRegDword) return fallback;
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

WString file_reg::GetName() {
  KeyNode node;
  if (hive_ == nullptr || !registry::ReadKeyNode(*hive_, key_offset_, node)) return WString();
  return registry::KeyNodeName(node);
}

uint32_t file_reg::GetSubkeyCount() {
  KeyNode node;
  if (hive_ == nullptr || !registry::ReadKeyNode(*hive_, key_offset_, node)) return 0;
  return node.subkey_count();
}

// The position counts within the subkey list, from which the key's offset is looked up; the name
// then comes from the subkey's own cell. An empty result also stands for a cell that cannot be
// read.
WString file_reg::GetSubkeyName(uint32_t index) {
  KeyNode node;
  if (hive_ == nullptr || !registry::ReadKeyNode(*hive_, key_offset_, node)) return WString();
  KeyNode subkey;
  const uint64_t offset = registry::GetSubkeyOffset(*hive_, node.subkey_list(), index);
  if (!registry::ReadKeyNode(*hive_, offset, subkey)) return WString();
  return registry::KeyNodeName(subkey);
}

uint32_t file_reg::GetValueCount() {
  KeyNode node;
  if (hive_ == nullptr || !registry::ReadKeyNode(*hive_, key_offset_, node)) return 0;
  return node.value_count();
}

WString file_reg::GetValueName(uint32_t index) {
  if (hive_ == nullptr || key_offset_ == 0) return WString();
  registry::ValueCell value;
  const uint64_t offset = registry::GetValueOffset(*hive_, key_offset_, index);
  if (!registry::ReadValueCell(*hive_, offset, value)) return WString();
  return registry::ValueCellName(value);
}

// Writing

bool file_reg::DeleteKey(const WString& name) {
  if (hive_ == nullptr || key_offset_ == 0) return false;
  return registry::DeleteSubkey(*hive_, key_offset_, name);
}

bool file_reg::SetBinary(const WString& name, const void* data, const uint32_t* count) {
  return SetValue(name, data, count, kRegBinary);
}

bool file_reg::SetValue(const WString& name, const void* data, const uint32_t* count,
                        uint32_t type) {
  if (hive_ == nullptr || key_offset_ == 0 || count == nullptr) return false;
  // Null data is accepted with a count of 0, which lets a caller store an empty value.
  if (data == nullptr && *count != 0) return false;
  return registry::SetValue(*hive_, key_offset_, name, data, *count, type);
}

bool file_reg::SetString(const WString& name, const WString& text) {
  // Counts the terminating NUL, so "ab" is stored as 6 bytes. The sum is done in 64 bits so that
  // an oversized text is refused instead of wrapping to a small count.
  const uint64_t bytes = (uint64_t{text.size()} + 1) * 2;
  if (bytes > UINT32_MAX) return false;
  const uint32_t count = static_cast<uint32_t>(bytes);
  return SetValue(name, text.c_str(), &count, kRegSz);
}

bool file_reg::SetDword(const WString& name, uint32_t value) {
  // Lays the bytes out lowest first whatever the host's byte order, matching GetDword: 0x12345678
  // becomes 78 56 34 12.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  const uint32_t count = sizeof bytes;
  return SetValue(name, bytes, &count, kRegDword);
}

bool file_reg::DeleteValue(const WString& name) {
  if (hive_ == nullptr || key_offset_ == 0) return false;
  return registry::DeleteValue(*hive_, key_offset_, name);
}
