#pragma once
// Fixtures of the install-action tests: a small offline Windows on a host-style volume (hives made
// with hivexregedit, read back with python3-hivex and regfexport), INF files parsed from text, and
// the trace lines that reached the engine's trace capture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "framework/string.h"
#include "framework/system_locations.h"
#include "framework/trace.h"
#include "inf/syntax/inf.h"
#include "inf/win_sources.h"
#include "registry/windows_registry.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/registry/reg_test_support.h"

namespace install_test {

namespace fs = std::filesystem;
using hive_test::Quote;
using hive_test::RunCommand;

inline std::string Narrow(const char16_t* text) {
  std::string out;
  if (text != nullptr) Processor::String(text).toUTF8String(out);
  return out;
}

inline std::u16string Wide(const std::string& text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  return std::u16string(wide.getBuffer(), static_cast<size_t>(wide.length()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The UTF-16LE bytes of `text` and its NUL, in hexadecimal as hive_value.py prints data.
inline std::string Utf16Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char16_t unit : Wide(text) + u'\0') {
    for (uint8_t byte : {static_cast<uint8_t>(unit & 0xff), static_cast<uint8_t>(unit >> 8)}) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
  }
  return hex;
}

// A REG_MULTI_SZ of `items` as hive_value.py prints it.
inline std::string MultiHex(const std::vector<std::string>& items) {
  std::string hex;
  for (const std::string& item : items) hex += Utf16Hex(item);
  return hex + "0000";
}

// Whether a line of `level` with exactly `text` reached the trace capture.
inline bool Traced(int32_t level, const std::string& text) {
  for (const engine_test::TraceLine& line : engine_test::TraceCapture::Lines()) {
    if (line.level == level && line.text == text) return true;
  }
  return false;
}

// SYSTEM as an offline Windows holds it: control set 1 with Services, Enum, Control\Class and the
// SFC key whose ProgramFilesDir names drive D.
inline std::string DefaultSystemReg() {
  return "[R\\Select]\n\"Current\"=dword:00000001\n\n"
         "[R\\ControlSet001]\n\n"
         "[R\\ControlSet001\\Control]\n\n"
         "[R\\ControlSet001\\Control\\Class]\n\n"
         "[R\\ControlSet001\\Control\\Session Manager]\n\n"
         "[R\\ControlSet001\\Control\\Session Manager\\SFC]\n"
         "\"ProgramFilesDir\"=\"D:\\\\Program Files\"\n\n"
         "[R\\ControlSet001\\Enum]\n\n"
         "[R\\ControlSet001\\Services]\n\n";
}

inline std::string DefaultSoftwareReg() {
  return "[R\\Classes]\n\n"
         "[R\\Microsoft]\n\n"
         "[R\\Microsoft\\Windows]\n\n"
         "[R\\Microsoft\\Windows\\CurrentVersion]\n\n";
}

// An offline Windows "WINDOWS" on a volume folder, with a sentinel folder beside the volume that
// nothing may write into, and the library's temporary directory redirected into the scratch
// folder.
class OfflineWindows {
 public:
  OfflineWindows() {
    reg_test::FillCatalogTexts({30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  270, 272,
                                274, 275, 279, 281, 282, 283, 284, 341, 342, 485, 505, 518, 522});
    saved_locations_ = GetSystemLocations();
    temp_ = scratch_.File("tmp");
    fs::create_directories(temp_);
    fs::create_directories(Sentinel());
    SystemLocations locations = saved_locations_;
    locations.temp_dir = temp_.c_str();
    SetSystemLocationsForTesting(locations);
  }
  ~OfflineWindows() {
    Close();
    SetSystemLocationsForTesting(saved_locations_);
  }
  OfflineWindows(const OfflineWindows&) = delete;
  OfflineWindows& operator=(const OfflineWindows&) = delete;

  // Writes the hives from .reg text (keys "[R\...]") and the Windows folders, then opens the view
  // and the directory map over the volume.
  void Build(const std::string& system_reg = DefaultSystemReg(),
             const std::string& software_reg = DefaultSoftwareReg()) {
    for (const char* folder : {"System32/config", "System32/drivers", "inf", "Driver Cache/i386"}) {
      fs::create_directories(WindowsPath(folder));
    }
    WriteHive(WindowsPath("System32/config/system"), system_reg);
    WriteHive(WindowsPath("System32/config/software"), software_reg);
    Open();
  }

  void Open() {
    Close();
    root_ = HostVolumeDir::OpenVolume(VolumePath(""));
    windows_.reset(root_->OpenDir(u"WINDOWS"));
    registry_.reset(CreateWindowsRegistry(windows_.get()));
    sources_ = CreateWinSources(root_.get(), u"WINDOWS");
  }

  // Releases the view and the map, so that the hives are written.
  void Close() {
    sources_.reset();
    registry_.reset();
    windows_.reset();
    root_.reset();
  }

  WindowsRegistry& registry() { return *registry_; }
  WinSources* sources() { return sources_.get(); }
  rio_dir* root() { return root_.get(); }

  std::string VolumePath(const std::string& relative) const {
    return relative.empty() ? scratch_.File("vol") : scratch_.File("vol/" + relative);
  }
  std::string WindowsPath(const std::string& relative) const {
    return VolumePath("WINDOWS/" + relative);
  }
  std::string ScratchPath(const std::string& relative) const { return scratch_.File(relative); }
  std::string Sentinel() const { return scratch_.File("sentinel"); }
  std::string SystemHive() const { return WindowsPath("System32/config/system"); }
  std::string SoftwareHive() const { return WindowsPath("System32/config/software"); }

  // What python3-hivex reads of each (key, value) request (see fixtures/hive_value.py); the view
  // is closed first so that the hives are written.
  std::vector<std::string> Values(const std::string& hive,
                                  const std::vector<std::pair<std::string, std::string>>& asks) {
    Close();
    std::string command =
        std::string(hive_test::SystemPython()) + " " +
        Quote(std::string(HALVANE_SOURCE_DIR) + "/tests/inf/fixtures/hive_value.py") + " " +
        Quote(hive);
    for (const auto& [key, value] : asks) command += " " + Quote(key) + " " + Quote(value);
    const std::string out = RunCommand(command + " 2>&1");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
      const size_t end = out.find('\n', start);
      lines.push_back(
          out.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
  std::string Value(const std::string& hive, const std::string& key, const std::string& value) {
    const std::vector<std::string> lines = Values(hive, {{key, value}});
    return lines.empty() ? std::string() : lines[0];
  }

  // Every entry below the sentinel folder; empty when nothing escaped the volume.
  std::vector<std::string> SentinelEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(Sentinel())) {
      names.push_back(entry.path().string());
    }
    return names;
  }

 private:
  static void WriteHive(const std::string& path, const std::string& reg) {
    const hive_test::Bytes hive = reg_test::HiveFromReg(reg);
    ASSERT_FALSE(hive.empty()) << reg;
    hive_test::WriteFile(path, hive);
  }

  hive_test::ScratchDir scratch_;
  std::string temp_;
  SystemLocations saved_locations_{};
  std::unique_ptr<HostVolumeDir> root_;
  std::unique_ptr<rio_dir> windows_;
  std::unique_ptr<WindowsRegistry> registry_;
  std::unique_ptr<WinSources> sources_;
};

// An INF parsed from 8-bit text written to `path`; null when it does not parse.
inline std::unique_ptr<Inf> ParseInfText(const std::string& path, const std::string& text) {
  WriteText(path, text);
  posix_dir dir(fs::path(path).parent_path().string());
  const std::unique_ptr<ri_file> file(dir.OpenFile(Wide(fs::path(path).filename()).c_str(), true));
  if (file == nullptr) return nullptr;
  return std::unique_ptr<Inf>(ParseInf(file.get(), nullptr, nullptr, 0));
}

}  // namespace install_test
