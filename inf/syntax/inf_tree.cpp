#include "inf/syntax/inf_tree.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "framework/string_util.h"

namespace inf_detail {

char16_t* LineStore::Add(const char16_t* text, size_t length) {
  if (length >= std::numeric_limits<size_t>::max() / sizeof(char16_t)) throw std::bad_alloc();
  const size_t needed = length + 1;
  if (capacity_ - used_ < needed) {
    // A line longer than a block gets a block of its own.
    const size_t size = std::max(needed, kBlockUnits);
    blocks_.emplace_back(new char16_t[size]);
    used_ = 0;
    capacity_ = size;
  }
  char16_t* copy = blocks_.back().get() + used_;
  if (length != 0) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  used_ += needed;
  return copy;
}

const char16_t* SectionEntryImpl::GetField(int32_t index) const {
  if (index < 0 || index >= field_count_) return nullptr;
  return section_->FieldAt(first_field_ + static_cast<size_t>(index));
}

SectionEntry* SectionImpl::GetEntry(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

namespace {

// The longest section name that FindSection upper-cases without ICU.
constexpr size_t kShortName = 64;

char16_t AsciiUpper(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// Whether `key` equals the `length` units of `text` (all of it, up to its NUL, for a negative
// length), ignoring case by ICU's default folding.
bool KeyMatches(const char16_t* key, const char16_t* text, int32_t length) {
  if (length < 0) return EqualsIgnoringCase(key, text);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = u_strCaseCompare(key, -1, text, length, U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

// `length` units of `text` with ICU's default case folding (full folding, no locale), the form in
// which two keys that KeyMatches calls equal are the same text. False when ICU gives no result.
bool FoldKey(const char16_t* text, int32_t length, WString& folded) {
  folded.resize(static_cast<size_t>(length) + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text,
                                         length, U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      folded.resize(static_cast<size_t>(needed));
      continue;
    }
    if (U_FAILURE(status)) return false;
    folded.resize(static_cast<size_t>(needed));
    return true;
  }
  return false;
}

}  // namespace

bool AddWithin(size_t& total, size_t length, size_t limit) {
  if (total > limit || length > limit - total) return false;
  total += length;
  return true;
}

SectionEntry* SectionImpl::FindEntry(const char16_t* key) const {
  if (entries_.empty() || IsNullOrEmpty(key)) return nullptr;
  // A %token% is looked up by the name between its two '%' signs; any other key up to its NUL.
  int32_t length = -1;
  if (key[0] == u'%') {
    const int32_t whole = string_len(key);
    if (whole >= 3 && key[whole - 1] == u'%') {
      ++key;
      length = whole - 2;
    }
  }
  if (indexed_) {
    if (length < 0) length = string_len(key);
    WString folded;
    if (FoldKey(key, length, folded)) {
      const auto found = std::lower_bound(
          index_.begin(), index_.end(), folded,
          [](const IndexedKey& item, const WString& want) { return item.folded < want; });
      return found != index_.end() && found->folded == folded ? found->entry : nullptr;
    }
  }
  for (SectionEntryImpl& entry : entries_) {
    if (KeyMatches(entry.GetKey(), key, length)) return &entry;
  }
  return nullptr;
}

void SectionImpl::AddEntry(const char16_t* key, const std::vector<const char16_t*>& fields) {
  // The counts are handed out as 32-bit numbers.
  constexpr size_t kMaxCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (entries_.size() >= kMaxCount || fields.size() > kMaxCount) throw std::bad_alloc();
  entries_.emplace_back(this, key, fields_.size(), static_cast<int32_t>(fields.size()));
  fields_.insert(fields_.end(), fields.begin(), fields.end());
}

void SectionImpl::IndexKeys() {
  indexed_ = false;
  index_.clear();
  index_.reserve(entries_.size());
  for (SectionEntryImpl& entry : entries_) {
    const char16_t* const key = entry.GetKey();
    IndexedKey item{WString(), &entry};
    if (!FoldKey(key, string_len(key), item.folded)) {
      index_.clear();
      return;
    }
    index_.push_back(std::move(item));
  }
  // Stable, so that the first entry of a key in file order is the one found.
  std::stable_sort(index_.begin(), index_.end(),
                   [](const IndexedKey& a, const IndexedKey& b) { return a.folded < b.folded; });
  indexed_ = true;
}

InfParser::~InfParser() = default;

Section* InfParser::FindSection(const char16_t* name) const {
  if (IsNullOrEmpty(name)) return nullptr;
  // A short name of ASCII units is upper-cased in place of ICU, which gives the same for them: the
  // engine looks fixed names up in every INF for every device.
  char16_t ascii[kShortName];
  size_t length = 0;
  for (; length < kShortName && name[length] != 0 && name[length] < 0x80; ++length) {
    ascii[length] = AsciiUpper(name[length]);
  }
  if (name[length] == 0) {
    const std::u16string_view upper(ascii, length);
    if (!finished_) {
      const auto found = sections_.find(upper);
      return found != sections_.end() ? found->second.get() : nullptr;
    }
    // Once parsed, the sections lie in the map's order in one array, quicker to search than the
    // map.
    const auto at = std::lower_bound(order_.begin(), order_.end(), upper,
                                     [](const SectionImpl* section, std::u16string_view want) {
                                       return section->Name() < want;
                                     });
    return at != order_.end() && (*at)->Name() == upper ? *at : nullptr;
  }
  WString upper(name);
  if (!ToUpperInPlace(upper)) return nullptr;
  const auto found = sections_.find(upper);
  return found != sections_.end() ? found->second.get() : nullptr;
}

Section* InfParser::GetSection(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= sections_.size()) return nullptr;
  if (order_.size() == sections_.size()) return order_[static_cast<size_t>(index)];
  // Still being parsed (a filter asks): walk the map.
  auto at = sections_.begin();
  std::advance(at, index);
  return at->second.get();
}

const Section* InfParser::StringsSection() const {
  return finished_ ? strings_ : FindSection(u"Strings");
}

const char16_t* InfParser::VersionField(const char16_t* key) const {
  const Section* version = finished_ ? version_ : FindSection(u"Version");
  if (version == nullptr) return nullptr;
  const SectionEntry* entry = version->FindEntry(key);
  if (entry == nullptr) return nullptr;
  const char16_t* field = entry->GetField(0);
  return IsNullOrEmpty(field) ? nullptr : field;
}

const char16_t* InfParser::GetClassGuid() const { return VersionField(u"ClassGuid"); }

const char16_t* InfParser::GetLayoutFile() const { return VersionField(u"LayoutFile"); }

SectionImpl* InfParser::SectionFor(WString upper_name) {
  auto& slot = sections_[upper_name];
  if (slot == nullptr) slot = std::make_unique<SectionImpl>(this, std::move(upper_name));
  return slot.get();
}

void InfParser::Finish() {
  order_.clear();
  order_.reserve(sections_.size());
  for (const auto& [name, section] : sections_) order_.push_back(section.get());
  SectionImpl* const strings = static_cast<SectionImpl*>(FindSection(u"Strings"));
  if (strings != nullptr) strings->IndexKeys();
  strings_ = strings;
  version_ = FindSection(u"Version");
  finished_ = true;
}

}  // namespace inf_detail
