#pragma once
// Helpers of the INF engine's tests: the offline Windows made by the fixture generator, values read
// back from its hives with hivexget, trace lines captured from the library, and a local PCI bus
// under a fake hardware root.
#include <unicode/unistr.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/string.h"
#include "framework/system_locations.h"
#include "framework/trace.h"
#include "hwdetect/hw_id_rank.h"
#include "tests/registry/hive_test_support.h"
#include "tests/registry/reg_test_support.h"

namespace run_test {

using hive_test::Quote;
using hive_test::RunCommand;
using hive_test::ScratchDir;

// A device record of the given IDs.
inline Drovan::HwIdRank Device(std::vector<std::string> ids) {
  Drovan::HwIdRank device;
  device.ids = std::move(ids);
  return device;
}

inline std::string FixtureDir() { return std::string(HALVANE_SOURCE_DIR) + "/tests/inf/fixtures"; }

inline std::string Utf8(const char16_t* text) {
  std::string out;
  if (text != nullptr) icu::UnicodeString(text).toUTF8String(out);
  return out;
}

inline std::u16string Utf16(const std::string& text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  return std::u16string(wide.getBuffer(), static_cast<size_t>(wide.length()));
}

// Writes `text` to `path`.
inline void WriteText(const std::string& path, const std::string& text) {
  hive_test::WriteFile(path, hive_test::Bytes(text.begin(), text.end()));
}

inline std::string ReadText(const std::string& path) {
  const hive_test::Bytes bytes = hive_test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the fixture generator into `out` with further arguments; true on success. The volume lands
// in out/volume (Windows directory WINDOWS), the driver folder in out/drivers.
inline bool MakeOfflineWindows(const std::string& out, const std::string& arguments = "") {
  int status = -1;
  RunCommand("python3 " + Quote(FixtureDir() + "/make_offline_windows.py") + " " + Quote(out) +
                 " " + arguments + " 2>&1",
             &status);
  return status == 0;
}

// The value as hivexget prints it (without the final line end), or "<missing>" when the key or the
// value does not exist.
inline std::string HivexGet(const std::string& hive, const std::string& key,
                            const std::string& value) {
  int status = -1;
  std::string out = RunCommand(
      "hivexget " + Quote(hive) + " " + Quote(key) + " " + Quote(value) + " 2>/dev/null", &status);
  if (status != 0) return "<missing>";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Whether the key exists.
inline bool HivexHasKey(const std::string& hive, const std::string& key) {
  int status = -1;
  RunCommand("hivexget " + Quote(hive) + " " + Quote(key) + " >/dev/null 2>&1", &status);
  return status == 0;
}

// The message ids of the lines of TraceLines, in the same order.
inline std::vector<uint32_t>& TraceIds() {
  static std::vector<uint32_t> ids;
  return ids;
}

// Every trace line of the library from the first use on, as "level|text" in UTF-8.
inline std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  static bool registered = false;
  if (!registered) {
    registered = true;
    RegisterTraceSink(
        [](Common::EventLevel level, uint32_t, uint32_t id, const char16_t* text) {
          TraceLines().push_back(std::to_string(static_cast<int>(level)) + "|" + Utf8(text));
          TraceIds().push_back(id);
        },
        nullptr, nullptr);
    SetTraceLevel(Common::EventLevelDebug);
  }
  return lines;
}

inline void ClearTraces() {
  TraceLines().clear();
  TraceIds().clear();
}

// Whether `line` was traced with the message id `id`.
inline bool TracedWithId(const std::string& line, uint32_t id) {
  for (size_t i = 0; i < TraceLines().size(); ++i) {
    if (TraceLines()[i] == line && TraceIds()[i] == id) return true;
  }
  return false;
}

inline bool Traced(const std::string& line) {
  for (const std::string& l : TraceLines()) {
    if (l == line) return true;
  }
  return false;
}

// Whether a traced line contains `text`, or starts with `start` (a traced error's line goes on with
// its code and causes).
inline bool TracedContaining(const std::string& text) {
  for (const std::string& l : TraceLines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

inline bool TracedStarting(const std::string& start) {
  for (const std::string& l : TraceLines()) {
    if (l.rfind(start, 0) == 0) return true;
  }
  return false;
}

inline int CountTraced(const std::string& line) {
  int count = 0;
  for (const std::string& l : TraceLines()) count += l == line ? 1 : 0;
  return count;
}

// A PCI function's 256-byte configuration space file under root/proc/bus/pci/<bus>/<name>.
inline void AddPciFunction(const std::string& root, const std::string& bus, const std::string& name,
                           uint16_t vendor, uint16_t device, uint8_t base_class,
                           uint8_t sub_class) {
  RunCommand("mkdir -p " + Quote(root + "/proc/bus/pci/" + bus));
  hive_test::Bytes space(256, 0);
  space[0] = vendor & 0xFF;
  space[1] = vendor >> 8;
  space[2] = device & 0xFF;
  space[3] = device >> 8;
  space[0x0A] = sub_class;
  space[0x0B] = base_class;
  hive_test::WriteFile(root + "/proc/bus/pci/" + bus + "/" + name, space);
}

// Points the hardware root and the library folder, and the temporary directory when one is given,
// elsewhere for the life of the object.
class LocationsOverride {
 public:
  LocationsOverride(const std::string& hardware_root, const std::string& library_dir,
                    const std::string& temp_dir = "")
      : saved_(GetSystemLocations()),
        hardware_root_(hardware_root),
        library_dir_(library_dir),
        temp_dir_(temp_dir) {
    SystemLocations changed = saved_;
    changed.hardware_root = hardware_root_.c_str();
    changed.library_dir = library_dir_.c_str();
    if (!temp_dir_.empty()) changed.temp_dir = temp_dir_.c_str();
    SetSystemLocationsForTesting(changed);
  }
  ~LocationsOverride() { SetSystemLocationsForTesting(saved_); }
  LocationsOverride(const LocationsOverride&) = delete;
  LocationsOverride& operator=(const LocationsOverride&) = delete;

 private:
  SystemLocations saved_;
  std::string hardware_root_;
  std::string library_dir_;
  std::string temp_dir_;
};

// The folders tmp/, hw/ and lib/ made under `root`, serving as the temporary directory, the
// hardware root and the library folder for the life of the object.
struct ScratchLocations {
  explicit ScratchLocations(const std::string& root)
      : temp(root + "/tmp"), hw(root + "/hw"), lib(root + "/lib"), override_(hw, lib, temp) {
    RunCommand("mkdir -p " + Quote(temp) + " " + Quote(lib) + " " + Quote(hw));
  }

  const std::string temp;
  const std::string hw;
  const std::string lib;

 private:
  LocationsOverride override_;
};

}  // namespace run_test
