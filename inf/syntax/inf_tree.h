#pragma once
// The parser's tree: InfParser owns the text of every logical line and the sections; a section
// owns its entries; keys and fields are pointers into the line text, terminated in place. Private
// to the INF engine's sources.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "framework/string.h"
#include "inf/syntax/inf.h"

namespace inf_detail {

class SectionImpl;

// The text of the logical lines: blocks that never move, so that pointers into them stay valid
// while more lines are added.
class LineStore {
 public:
  // A new writable NUL-terminated copy of `length` units of `text`.
  char16_t* Add(const char16_t* text, size_t length);

 private:
  static constexpr size_t kBlockUnits = 16384;
  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

class SectionEntryImpl final : public SectionEntry {
 public:
  SectionEntryImpl(const SectionImpl* section, const char16_t* key, size_t first_field,
                   int32_t field_count)
      : section_(section), key_(key), first_field_(first_field), field_count_(field_count) {}

  const char16_t* GetKey() const override { return key_; }
  int32_t GetFieldCount() const override { return field_count_; }
  const char16_t* GetField(int32_t index) const override;

 private:
  const SectionImpl* section_;
  const char16_t* key_;
  size_t first_field_;  // index of field 0 in the section's field list
  int32_t field_count_;
};

class SectionImpl final : public Section {
 public:
  SectionImpl(Inf* inf, WString name) : inf_(inf), name_(std::move(name)) {}

  const char16_t* GetName() const override { return name_.c_str(); }
  int32_t GetEntryCount() const override { return static_cast<int32_t>(entries_.size()); }
  SectionEntry* GetEntry(int32_t index) const override;
  SectionEntry* FindEntry(const char16_t* key) const override;
  Inf* GetInf() const override { return inf_; }

  // Appends an entry whose fields are `fields` (at least one).
  void AddEntry(const char16_t* key, const std::vector<const char16_t*>& fields);
  const char16_t* FieldAt(size_t index) const { return fields_[index]; }
  // Indexes the entries by their case-folded keys, the first of each key in file order, so that
  // FindEntry costs the length of the key instead of a walk of the section. Once no entry is
  // added any more; a key that ICU cannot fold leaves the section without the index.
  void IndexKeys();

 private:
  Inf* inf_;
  WString name_;
  // Entries do not move when later parts of a repeated section are appended, so a filter may keep
  // pointers to them; the fields of all entries share one list.
  mutable std::deque<SectionEntryImpl> entries_;
  std::vector<const char16_t*> fields_;
  // The folded keys in their code-unit order (entries of one key in file order): a sorted list
  // rather than a hash table, so that no choice of keys makes a look-up slow.
  struct IndexedKey {
    WString folded;
    SectionEntryImpl* entry;
  };
  bool indexed_ = false;
  std::vector<IndexedKey> index_;
};

// The size of a result of `total` units to which `length` more are added, unless that passes
// `limit`: then false and `total` unchanged. Never wraps, on either architecture.
bool AddWithin(size_t& total, size_t length, size_t limit);

class InfParser final : public Inf {
 public:
  explicit InfParser(uint32_t checksum) : checksum_(checksum) {}
  ~InfParser() override;

  Section* FindSection(const char16_t* name) const override;
  const char16_t* ExpandStrings(const char16_t* text, ExternalVariables* vars) const override;
  const char16_t* GetClassGuid() const override;
  int32_t GetSectionCount() const override { return static_cast<int32_t>(sections_.size()); }
  Section* GetSection(int32_t index) const override;
  const char16_t* GetLayoutFile() const override;
  uint32_t GetChecksum() const override { return checksum_; }

  LineStore& lines() { return lines_; }
  // The section named `upper_name` (already upper-cased), made when there is none yet.
  SectionImpl* SectionFor(WString upper_name);
  // Freezes the map order for GetSection, and the [Strings] and [Version] sections that expansion
  // and the [Version] fields look up, once no section is added any more; indexes [Strings].
  void Finish();
  // [Strings], or null when the file has none.
  const Section* StringsSection() const;

 private:
  const char16_t* VersionField(const char16_t* key) const;

  // Declared first so that the sections, which point into it, go before it.
  LineStore lines_;
  std::map<WString, std::unique_ptr<SectionImpl>> sections_;
  std::vector<SectionImpl*> order_;  // sections_ in map order, filled by Finish
  bool finished_ = false;
  const Section* strings_ = nullptr;
  const Section* version_ = nullptr;
  uint32_t checksum_;
  // The units of the expansions so far that replaced a token, bounded by InfMaxExpandedTotal.
  mutable size_t expanded_total_ = 0;
};

}  // namespace inf_detail
