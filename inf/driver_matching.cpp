#include "inf/driver_matching.h"

#include <utility>
#include <vector>

#include "error_codes.h"
#include "fileobj/dir.h"
#include "framework/string_util.h"
#include "hwdetect/target_platform.h"
#include "inf/engine_callbacks.h"
#include "inf/syntax/inf_lookup.h"

namespace {

// Compare's answer for a directory inside the other.
constexpr uint32_t kInsideDirectory = 1;

template <typename Unit>
Unit AsciiLower(Unit unit) {
  return (unit >= 'A' && unit <= 'Z') ? static_cast<Unit>(unit + ('a' - 'A')) : unit;
}

// A device ID (8-bit, each byte one unit) against an INF field, whole texts, ignoring case. Pairs
// of ASCII units are compared directly (matching runs for every device and model line, so this is
// the hot loop); anything else goes through the case folding of the UTF-16 comparison.
bool IdEqualsField(const std::string& id, const char16_t* field) {
  size_t i = 0;
  for (; i < id.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(id[i]);
    const char16_t b = field[i];
    if (a >= 0x80 || b >= 0x80 || b == 0) break;
    if (AsciiLower(a) != AsciiLower(b)) return false;
  }
  if (i == id.size()) return field[i] == 0;
  const Processor::NarrowToWide wide(id.c_str());
  return EqualsIgnoringCase(wide.get(), field);
}

// Whether `name` begins with the `length` units of `prefix`, ignoring case; ASCII directly, the
// rest through the case folding of the UTF-16 comparison.
bool HasPrefixIgnoringCase(const char16_t* name, const char16_t* prefix, int length) {
  for (int i = 0; i < length; ++i) {
    const char16_t a = name[i];
    const char16_t b = prefix[i];
    if (a == 0) return false;
    if (a >= 0x80 || b >= 0x80) {
      return string_len<char16_t>(name) >= length &&
             string_casecmp<char16_t>(name, prefix, length) == 0;
    }
    if (AsciiLower(a) != AsciiLower(b)) return false;
  }
  return true;
}

bool ParseDecimal(const WString& text, uint64_t& value) {
  return ParseUInt64(value, text.c_str(), 10);
}

// The text of a %strings% expansion, copied at once: the expansion's buffer is shared.
WString Expanded(Inf* inf, const char16_t* text) {
  const char16_t* expanded = inf->ExpandStrings(text, nullptr);
  return WString(expanded != nullptr ? expanded : u"");
}

const char16_t* FieldOrNull(const SectionEntry* entry, int32_t index) {
  if (entry == nullptr || entry->GetFieldCount() <= index) return nullptr;
  return entry->GetField(index);
}

// Whether the piece at `position` (0: the platform decoration, 1: major, 2: minor) of a section
// name's decoration fits the target; notes NT decorations and the highest minor accepted.
bool PieceFits(const WString& piece, size_t position, const char16_t* decoration,
               bool accepts_plain_nt, uint32_t mode, const TargetSystem& target,
               bool& nt_decorated_seen, uint32_t& highest_minor) {
  uint64_t number;
  switch (position) {
    case 0:  // the platform decoration
      if (mode == kInstallSection && piece.size() >= 2 &&
          string_casecmp<char16_t>(piece.c_str(), u"nt", 2) == 0) {
        nt_decorated_seen = true;
      }
      return decoration != nullptr &&
             (EqualsIgnoringCase(piece.c_str(), decoration) ||
              (accepts_plain_nt && EqualsIgnoringCase(piece.c_str(), u"nt")));
    case 1:  // the major version
      return ParseDecimal(piece, number) && number == target.major;
    case 2:  // the minor version: the highest not above the target's
      if (!ParseDecimal(piece, number) || number > target.minor || number < highest_minor) {
        return false;
      }
      highest_minor = static_cast<uint32_t>(number);
      return true;
    default:  // anything
      return true;
  }
}

}  // namespace

bool ParseDriverVerDate(const char16_t* text, uint32_t& year, uint32_t& month, uint32_t& day) {
  std::vector<WString> pieces;
  if (!SplitString(text, u"/", pieces)) return false;
  uint32_t* const outputs[] = {&month, &day, &year};
  for (size_t i = 0; i < pieces.size(); ++i) {
    uint64_t value;
    if (i >= 3 || !ParseDecimal(pieces[i], value)) return false;
    *outputs[i] = static_cast<uint32_t>(value);
  }
  return true;
}

bool ParseDriverVerVersion(const char16_t* text, std::list<int>& parts) {
  std::vector<WString> pieces;
  if (!SplitString(text, u".", pieces)) return false;
  for (const WString& piece : pieces) {
    uint64_t value;
    if (!ParseDecimal(piece, value)) return false;
    parts.push_back(static_cast<int32_t>(static_cast<uint32_t>(value)));
  }
  return true;
}

int CompareDriverVer(Inf* a, Inf* b) {
  const Section* a_version = FindUpperCasedSection(*a, u"VERSION");
  const Section* b_version = FindUpperCasedSection(*b, u"VERSION");
  if (a_version == nullptr) return b_version != nullptr ? -1 : 0;
  if (b_version == nullptr) return 1;

  const SectionEntry* a_driver_ver = a_version->FindEntry(u"DriverVer");
  const SectionEntry* b_driver_ver = b_version->FindEntry(u"DriverVer");
  if (a_driver_ver == nullptr) return b_driver_ver != nullptr ? -1 : 0;
  if (b_driver_ver == nullptr) return 1;

  uint32_t a_ymd[3] = {0, 0, 0};
  uint32_t b_ymd[3] = {0, 0, 0};
  const bool a_parsed =
      ParseDriverVerDate(FieldOrNull(a_driver_ver, 0), a_ymd[0], a_ymd[1], a_ymd[2]);
  const bool b_parsed =
      ParseDriverVerDate(FieldOrNull(b_driver_ver, 0), b_ymd[0], b_ymd[1], b_ymd[2]);
  // A date that does not parse wins: it counts as newer than any that does.
  if (!a_parsed) return b_parsed ? 1 : 0;
  if (!b_parsed) return -1;
  for (int i = 0; i < 3; ++i) {
    const int32_t x = static_cast<int32_t>(a_ymd[i]);
    const int32_t y = static_cast<int32_t>(b_ymd[i]);
    if (x != y) return x > y ? 1 : -1;
  }

  std::list<int> a_parts;
  std::list<int> b_parts;
  if (!ParseDriverVerVersion(FieldOrNull(a_driver_ver, 1), a_parts) ||
      !ParseDriverVerVersion(FieldOrNull(b_driver_ver, 1), b_parts)) {
    return 0;
  }
  for (auto x = a_parts.begin(), y = b_parts.begin(); x != a_parts.end() && y != b_parts.end();
       ++x, ++y) {
    if (*x != *y) return *x > *y ? 1 : -1;
  }
  return 0;
}

bool HasInstallSection(Inf* inf, const char16_t* name, uint32_t platform) {
  if (IsNullOrEmpty(name)) return false;
  if (inf->FindSection(name) != nullptr) return true;
  if (platform == PlatformNone) return false;
  const WString base(name);
  if (inf->FindSection((base + u".nt").c_str()) != nullptr) return true;
  const char16_t* decoration = PlatformDecoration(platform);
  return decoration != nullptr && inf->FindSection((base + u"." + decoration).c_str()) != nullptr;
}

const Section* SelectDecoratedSection(Inf* inf, const char16_t* base, uint32_t* level,
                                      uint32_t mode, const TargetSystem& target) {
  if (base == nullptr) return nullptr;
  const int base_length = string_len<char16_t>(base);
  const char16_t* decoration = PlatformDecoration(target.platform);
  const bool accepts_plain_nt = mode == kInstallSection || mode == kModelsX86;

  // The recorded sections: by their number of parts 1 to 3, and of those with 4 or more parts
  // the one with the fewest. A later section of the same number of parts replaces the earlier.
  const Section* by_parts[4] = {nullptr, nullptr, nullptr, nullptr};
  const Section* longest_fit = nullptr;
  size_t longest_fit_parts = 0;
  bool nt_decorated_seen = false;
  uint32_t highest_minor = 0;
  WString piece;  // reused: matching asks this for every manufacturer and device
  const int32_t count = inf->GetSectionCount();
  for (int32_t i = 0; i < count; ++i) {
    const Section* section = inf->GetSection(i);
    const char16_t* name = section->GetName();
    if (!HasPrefixIgnoringCase(name, base, base_length)) continue;
    const char16_t* rest = name + base_length;
    if (*rest != 0 && *rest != u'.') continue;

    // The pieces after base and its '.', split at every '.'; a '.' alone gives none.
    size_t pieces = 0;
    bool fits = true;
    const char16_t* next = (*rest == u'.' && rest[1] != 0) ? rest + 1 : nullptr;
    while (next != nullptr) {
      const char16_t* end = next;
      while (*end != 0 && *end != u'.') ++end;
      if (fits && pieces < 3) {
        piece.assign(next, static_cast<size_t>(end - next));
        fits = PieceFits(piece, pieces, decoration, accepts_plain_nt, mode, target,
                         nt_decorated_seen, highest_minor);
      }
      ++pieces;
      next = *end == u'.' ? end + 1 : nullptr;
    }
    if (!fits) continue;
    const size_t parts = 1 + pieces;
    if (parts < 4) {
      by_parts[parts] = section;
    } else if (longest_fit == nullptr || parts <= longest_fit_parts) {
      longest_fit = section;
      longest_fit_parts = parts;
    }
  }

  auto choose = [level](const Section* section, uint32_t chosen_level) {
    if (level != nullptr) *level = chosen_level;
    return section;
  };
  if (longest_fit != nullptr) return choose(longest_fit, 0);
  if (by_parts[3] != nullptr) return choose(by_parts[3], 1);
  if (by_parts[2] != nullptr) return choose(by_parts[2], 2);
  if (mode == kModels64 || (mode == kInstallSection && nt_decorated_seen)) return nullptr;
  if (by_parts[1] != nullptr) return choose(by_parts[1], 3);
  return nullptr;
}

bool IsForcingLocation(const LocationOptions& options, ri_dir* directory) {
  auto own = options.find(directory);
  if (own != options.end()) return own->second->IsForcing();
  for (const auto& [location, location_options] : options) {
    if (location->Compare(directory) == kInsideDirectory) return location_options->IsForcing();
  }
  return false;
}

void OrderCandidates(const SearchContext& context, const LocationOptions& options,
                     std::list<int>& ranks) {
  std::list<int> others;
  for (const auto& [rank, section] : context.candidates) {
    auto directory = context.inf_directories.find(section->GetInf());
    const bool forcing =
        directory != context.inf_directories.end() && IsForcingLocation(options, directory->second);
    (forcing ? ranks : others).push_back(rank);
  }
  ranks.splice(ranks.end(), others);
}

namespace {

// Whether a match of `inf` at `rank` may take that rank in the context: always when it is free;
// from a holder of the other forcing kind only when this location is the forcing one; otherwise
// only with a newer DriverVer.
bool TakesRank(Inf* inf, const SearchContext& context, int rank, bool forcing,
               const LocationOptions& options) {
  auto held = context.candidates.find(rank);
  if (held == context.candidates.end()) return true;
  Inf* holder = held->second->GetInf();
  auto directory = context.inf_directories.find(holder);
  if (directory != context.inf_directories.end() &&
      IsForcingLocation(options, directory->second) != forcing) {
    return forcing;
  }
  return CompareDriverVer(inf, holder) == 1;
}

// Matches one line of a models section of the given level; true when it recorded a candidate.
bool MatchModelLine(Inf* inf, SearchContext& context, bool forcing, const SectionEntry& line,
                    uint32_t level, const SectionEntry& maker, const TargetSystem& target,
                    const LocationOptions& options) {
  const int32_t fields = line.GetFieldCount();
  if (fields < 2) return false;
  const std::vector<std::string>& ids = context.device->ids;
  const int n = static_cast<int>(ids.size());
  const char16_t* install_name = line.GetField(0);
  // A line without its install section is skipped. Asked only once an ID matched, which gives the
  // same outcome as asking first: the answer does not depend on the IDs.
  enum { kNotAsked, kPresent, kAbsent } install_known = kNotAsked;
  bool recorded = false;
  for (int32_t j = 1; j < fields; ++j) {
    const char16_t* field = line.GetField(j);
    if (IsNullOrEmpty(field)) continue;
    for (int k = 0; k < n; ++k) {
      if (ids[k].empty() || !IdEqualsField(ids[k], field)) continue;
      if (install_known == kNotAsked) {
        install_known = HasInstallSection(inf, install_name, target.platform) ? kPresent : kAbsent;
      }
      if (install_known == kAbsent) return false;
      const int rank = n * static_cast<int>(level) + k + (j != 1 ? n : 0);
      if (!TakesRank(inf, context, rank, forcing, options)) continue;
      uint32_t install_level = 0;
      const Section* install =
          SelectDecoratedSection(inf, install_name, &install_level, kInstallSection, target);
      if (install == nullptr) continue;
      // The maker's name is its key expanded, or its models base as written when it has no key.
      // A name whose expansion is refused (a content error of the INF, traced) keeps the line
      // from becoming a candidate.
      WString maker_name;
      WString model_name;
      try {
        maker_name = IsNullOrEmpty(maker.GetKey()) ? WString(maker.GetField(0))
                                                   : Expanded(inf, maker.GetKey());
        model_name = Expanded(inf, line.GetKey());
      } catch (const Common::Error& error) {
        if (error.Code() != ErrInfContent) throw;
        return recorded;
      }
      context.candidates[rank] = install;
      context.descriptions[rank] = {std::move(maker_name), std::move(model_name),
                                    static_cast<size_t>(k)};
      recorded = true;
    }
  }
  return recorded;
}

}  // namespace

bool MatchInf(Inf* inf, SearchContext& context, bool forcing, const TargetSystem& target,
              const LocationOptions& options) {
  if (context.device->ids.empty()) return false;
  if (const Section* version = FindUpperCasedSection(*inf, u"VERSION")) {
    const char16_t* signature = FieldOrNull(version->FindEntry(u"signature"), 0);
    if (signature != nullptr && EqualsIgnoringCase(signature, u"$Windows 95$")) return false;
  }
  const Section* manufacturer = FindUpperCasedSection(*inf, u"MANUFACTURER");
  if (manufacturer == nullptr) return false;

  bool recorded = false;
  const int32_t manufacturers = manufacturer->GetEntryCount();
  for (int32_t m = 0; m < manufacturers; ++m) {
    const SectionEntry* maker = manufacturer->GetEntry(m);
    if (maker->GetFieldCount() < 1) continue;
    const char16_t* models_base = maker->GetField(0);

    const Section* models = nullptr;
    uint32_t level = 0;
    switch (target.platform) {
      case PlatformNone:
        models = inf->FindSection(models_base);
        break;
      case PlatformX86:
        models = SelectDecoratedSection(inf, models_base, &level, kModelsX86, target);
        break;
      case PlatformIa64:
      case PlatformX64:
        models = SelectDecoratedSection(inf, models_base, &level, kModels64, target);
        break;
      default:
        break;
    }
    if (models == nullptr) continue;

    const int32_t lines = models->GetEntryCount();
    for (int32_t l = 0; l < lines; ++l) {
      recorded |= MatchModelLine(inf, context, forcing, *models->GetEntry(l), level, *maker, target,
                                 options);
    }
  }
  return recorded;
}
