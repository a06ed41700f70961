/*
 * Turns the list entries of a section into the ordered values to apply: EntriesOf picks the
 * entries by key, and LastMentions flattens their fields and drops the earlier repeats. The
 * results point into the section's own entries, so the section must outlive them.
 */
#include "inf/section_lists.h"

#include <unordered_map>

#include "framework/string_util.h"
#include "framework/trace.h"

std::vector<const SectionEntry*> EntriesOf(const Section& section, const char16_t* key) {
  std::vector<const SectionEntry*> entries;
  for (int32_t i = 0; i < section.GetEntryCount(); ++i) {
    const SectionEntry* entry = section.GetEntry(i);
    if (string_casecmp<char16_t>(entry->GetKey(), key, -1) == 0) entries.push_back(entry);
  }
  return entries;
}

std::vector<Mention> LastMentions(const std::vector<const SectionEntry*>& entries,
                                  const char16_t* key) {
  std::vector<Mention> mentions;
  std::vector<WString> names;
  for (const SectionEntry* entry : entries) {
    for (int32_t field = 0; field < entry->GetFieldCount(); ++field) {
      WString name(entry->GetField(field));
      // If upper-casing fails, the name is compared as written.
      if (!ToUpperInPlace(name)) name = entry->GetField(field);
      mentions.emplace_back(entry, field);
      names.push_back(std::move(name));
    }
  }
  std::unordered_map<WString, size_t> last;
  // Later indexes overwrite earlier ones: for A,B,a the map ends with A at 2 and B at 1, so B and
  // then a are applied.
  for (size_t i = 0; i < names.size(); ++i) last[names[i]] = i;
  std::vector<Mention> applied;
  for (size_t i = 0; i < mentions.size(); ++i) {
    if (last[names[i]] == i) {
      applied.push_back(mentions[i]);
      continue;
    }
    LogMessage2(Common::EventLevelWarning, kTraceModule, 0, 0,
                u"Install: {0} '{1}' is named again later; it is applied there, once.", key,
                mentions[i].first->GetField(mentions[i].second));
  }
  return applied;
}
