#pragma once
// Matching INF files against devices: models and install sections for the target platform and
// version, ranks, DriverVer ties and the trial order. Nothing here reads files: it works on parsed
// INF files and on what the engine holds of its locations.
//
// Every accepted INF is offered to every device of a run (MatchInf). A model line that names one
// of the device's IDs gives a candidate of rank
//
//   rank = n * level + k + (n when the ID stands in a compatible-ID field, else 0)
//
// with n the number of the device's IDs, level the decoration level of the models section (0 for a
// section decorated with platform, major and minor version, 1 with platform and major, 2 with the
// platform alone, 3 undecorated), and k the index of the device ID (0 = most specific). Lower is
// better. A rank already held is taken over by a candidate of a forcing location from one of a
// non-forcing location, and otherwise only by a newer DriverVer. Candidates are tried in the
// order of OrderCandidates: those of forcing locations first, each group by ascending rank.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "framework/string.h"
#include "hwdetect/hw_id_rank.h"
#include "inf/syntax/inf.h"

class ri_dir;
namespace Drovan {
class LocationInfo;
}

// The system that the engine installs into.
struct TargetSystem {
  uint32_t platform;  // a Platform value; fixed at construction
  uint32_t major;     // the offline Windows' version, read by each run; 0 until then
  uint32_t minor;
  std::string decoration_pattern;  // the platform's INF decoration, for the construction trace
};

// The options of the engine's locations that were added with options, by the engine's handle.
using LocationOptions = std::map<ri_dir*, const Drovan::LocationInfo*>;

// What a run found for one device.
struct SearchContext {
  // What a candidate keeps besides its section: its display names, and the position in the
  // device's IDs of the ID its model line named (the ID that gave it its rank; the critical
  // device database entry is keyed on it).
  struct DriverTextDescription {
    WString manufacturer;
    WString model;
    size_t matched_id = 0;
  };

  // For every INF that gave this device a candidate: the directory holding the INF file and the
  // file's name. Filled by the run after a successful match, so while an INF is matched its own
  // earlier candidates have no entry yet.
  std::map<Inf*, ri_dir*> inf_directories;
  std::map<Inf*, WString> inf_names;
  // The device this context serves.
  std::list<Drovan::HwIdRank>::const_iterator device;
  // Install section and its description per rank; both maps hold the same ranks.
  std::map<int, const Section*> candidates;
  std::map<int, DriverTextDescription> descriptions;
};

// Modes of SelectDecoratedSection.
enum SectionMode : uint32_t {
  kInstallSection = 0,  // install sections; falls back to the undecorated one only when the
                        // INF has no NT-decorated form of it
  kModels64 = 1,        // models sections on the 64-bit platforms; decoration required
  kModelsX86 = 2,       // models sections on x86; the undecorated form is accepted
};

// Whether `directory` is, or lies inside, a location whose options say it is forcing.
bool IsForcingLocation(const LocationOptions& options, ri_dir* directory);

// Offers `inf` to the context's device and records its candidates there. `forcing` tells whether
// the location being searched is forcing. True when this call recorded at least one candidate.
bool MatchInf(Inf* inf, SearchContext& context, bool forcing, const TargetSystem& target,
              const LocationOptions& options);

// The section that fits the target platform and version among `base` and its decorated forms,
// with its level in *level; null when none fits (*level is then left alone).
const Section* SelectDecoratedSection(Inf* inf, const char16_t* base, uint32_t* level,
                                      uint32_t mode, const TargetSystem& target);

// Whether the INF has the install section `name` in its undecorated, ".nt" or platform-decorated
// form (on platform 0 only the undecorated one). False for an empty name.
bool HasInstallSection(Inf* inf, const char16_t* name, uint32_t platform);

// 1 when a's DriverVer is newer than b's, -1 when it is older, 0 when neither can be told. A
// missing [Version] or DriverVer counts as older than anything; a date that does not parse as
// newer than any that does.
int CompareDriverVer(Inf* a, Inf* b);

// Appends the context's candidate ranks in trial order: forcing locations first, each group in
// ascending rank.
void OrderCandidates(const SearchContext& context, const LocationOptions& options,
                     std::list<int>& ranks);

// Reads a DriverVer date "month/day/year". Each piece must be a number as ParseUInt64 reads radix
// 10; its low 32 bits are stored. Fewer than three pieces leave the missing outputs unchanged; a
// fourth piece, a piece that is not a number, or a null or empty text give false. No range is
// checked.
bool ParseDriverVerDate(const char16_t* text, uint32_t& year, uint32_t& month, uint32_t& day);

// Reads a DriverVer version "a.b.c..." into `parts` (appended, each the low 32 bits of its number).
// An empty piece, a piece that is not a number, or a null or empty text give false.
bool ParseDriverVerVersion(const char16_t* text, std::list<int>& parts);
