#pragma once
// The values of list entries (CopyFiles=A,B, AddReg=R,S) that an install applies, each named
// section once.
#include <cstdint>
#include <utility>
#include <vector>

#include "inf/syntax/inf.h"

// The entries of `section` whose key is `key` (ignoring case), in file order.
std::vector<const SectionEntry*> EntriesOf(const Section& section, const char16_t* key);

// One value of a list entry: the entry and the field's index.
using Mention = std::pair<const SectionEntry*, int32_t>;

// The values of `entries` that are applied, in order: the last mention of each name, compared as
// section names are. A list that names one section many times (CopyFiles=F,F,F,...) would
// otherwise apply it once per mention, so that the work grew with the mentions times the section.
// Each skipped mention is traced with `key`, the list's name. The last one is kept so that what is
// written stays as in a full pass: a section that writes the same value or file as one named
// before it still wins over that one.
std::vector<Mention> LastMentions(const std::vector<const SectionEntry*>& entries,
                                  const char16_t* key);
