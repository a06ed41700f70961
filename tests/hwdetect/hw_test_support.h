#pragma once
// Helpers of the hardware-detection tests: a fixture tree that stands in for the machine's
// /proc, /sys and /dev, a CPUID provider with chosen answers, the catalog texts the detection
// reads (taken from resources/messages.txt, so the texts are the shipped ones), a recorder of
// trace lines and traced errors, and AML compiled from ASL with iasl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/message_catalog.h"
#include "framework/error.h"
#include "framework/system_locations.h"
#include "framework/trace.h"
#include "tests/fileobj/posix_test_util.h"

namespace halvane_test {

// Creates every missing folder of `path`.
inline void MakeDirs(const std::string& path) {
  for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
    if (at == std::string::npos) break;
  }
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  MakeDirs(path.substr(0, path.rfind('/')));
  ASSERT_TRUE(WriteWholeFile(path, std::string(bytes.begin(), bytes.end()))) << path;
}

inline void WriteText(const std::string& path, const std::string& text) {
  MakeDirs(path.substr(0, path.rfind('/')));
  ASSERT_TRUE(WriteWholeFile(path, text)) << path;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The registers that the fake CPUID answers, per leaf; an unknown leaf answers zeros.
inline std::map<uint32_t, std::vector<uint32_t>>& FakeCpuidLeaves() {
  static std::map<uint32_t, std::vector<uint32_t>> leaves;
  return leaves;
}

inline void FakeCpuid(uint32_t leaf, uint32_t, uint32_t registers[4]) {
  const auto found = FakeCpuidLeaves().find(leaf);
  for (int i = 0; i < 4; ++i) registers[i] = found == FakeCpuidLeaves().end() ? 0 : found->second[i];
}

// A processor as CPUID describes it: vendor, leaf-1 signature, long mode.
inline void SetFakeProcessor(const std::string& vendor, uint32_t signature, bool long_mode) {
  uint32_t words[3] = {};
  for (size_t i = 0; i < 12 && i < vendor.size(); ++i) {
    words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(vendor[i])) << (8 * (i % 4));
  }
  FakeCpuidLeaves() = {
      {0, {1, words[0], words[2], words[1]}},  // EBX, EDX, ECX spell the vendor
      {1, {signature, 0, 0, 0}},
      {0x80000000, {0x80000001, 0, 0, 0}},
      {0x80000001, {0, 0, 0, long_mode ? 0x20000000u : 0}},
  };
}

// Points the hardware root (and, when asked, the CPUID provider) at a fixture for the life of the
// object.
class ScopedHardwareRoot {
 public:
  explicit ScopedHardwareRoot(const std::string& root, bool fake_cpuid = false)
      : saved_(GetSystemLocations()), root_(root) {
    SystemLocations locations = saved_;
    locations.hardware_root = root_.c_str();
    if (fake_cpuid) locations.cpuid = &FakeCpuid;
    SetSystemLocationsForTesting(locations);
  }
  ~ScopedHardwareRoot() { SetSystemLocationsForTesting(saved_); }
  ScopedHardwareRoot(const ScopedHardwareRoot&) = delete;
  ScopedHardwareRoot& operator=(const ScopedHardwareRoot&) = delete;

 private:
  SystemLocations saved_;
  std::string root_;
};

// Fills the catalog entries `indices` with their texts from resources/messages.txt.
inline void InstallCatalogEntries(std::initializer_list<uint32_t> indices) {
  static std::list<std::u16string> texts;  // kept for the process: the catalog points into them
  std::ifstream table(std::string(HALVANE_SOURCE_DIR) + "/resources/messages.txt");
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint32_t index;
    std::string kind, name;
    if (!(fields >> index >> kind >> name)) continue;
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) continue;
    if (MessageCatalog[index] != nullptr) continue;
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    std::u16string text;
    for (size_t i = open + 1; i < close; ++i) {
      char c = line[i];
      if (c == '\\' && i + 1 < close) {
        c = line[++i];
        if (c == 'n') c = '\n';
      }
      text += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    texts.push_back(text);
    MessageCatalog[index] = texts.back().c_str();
  }
}

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c & 0xFF);
  return out;
}

// The text lines and errors traced from its creation on (the sinks stay registered; only what
// comes while a recorder lives is kept).
class TraceRecorder {
 public:
  struct Line {
    int level;
    std::string text;
  };
  struct TracedError {
    int level;
    uint32_t code;
    std::string message;
    uint32_t cause_code;
  };

  TraceRecorder() {
    Current() = this;
    SetTraceLevel(Common::EventLevelDebug);
    RegisterTraceSink(&OnText, nullptr, &OnError);
  }
  ~TraceRecorder() {
    Current() = nullptr;
    SetTraceLevel(kDefaultTraceLevel);
  }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  std::vector<Line> lines;
  std::vector<TracedError> errors;

 private:
  static TraceRecorder*& Current() {
    static TraceRecorder* current = nullptr;
    return current;
  }
  static void OnText(Common::EventLevel level, uint32_t, uint32_t, const char16_t* text) {
    if (Current() != nullptr) Current()->lines.push_back({level, Utf8(text)});
  }
  static void OnError(Common::EventLevel level, const Common::Error& error) {
    if (Current() == nullptr) return;
    std::u16string message;
    error.GetMessage(message);
    Current()->errors.push_back({level, error.Code(), Utf8(message), error.GetCause().Code()});
  }
};

// An ACPI table compiled by iasl from `asl` (a whole DefinitionBlock); empty, with a test failure,
// when iasl refuses it.
inline std::vector<uint8_t> CompileAsl(const ScratchDir& scratch, const std::string& name,
                                       const std::string& asl) {
  const std::string source = scratch / (name + ".asl");
  WriteWholeFile(source, asl);
  const std::string output = scratch / name;
  const std::string command = "iasl -p " + Quoted(output) + " " + Quoted(source) + " 2>&1";
  const std::string log = CommandOutput(command);
  std::vector<uint8_t> aml = ReadBytes(output + ".aml");
  if (aml.size() < 36) {
    ADD_FAILURE() << "iasl did not compile " << name << ":\n" << log;
    return {};
  }
  return aml;
}

// Whether a program is on the PATH.
inline bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace halvane_test
