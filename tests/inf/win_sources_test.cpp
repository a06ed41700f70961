// The directory map of an offline Windows reached through the host-style volume directory: the
// INF directory chosen from DevicePath, the resolution of DevicePath entries, and the lazily
// opened directories.
#include "inf/win_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/file_error.h"
#include "fileobj/host_volume_dir.h"
#include "tests/fileobj/dir_wrappers.h"
#include "tests/registry/reg_test_support.h"

namespace {

namespace fs = std::filesystem;
using hive_test::Bytes;

std::string PathOf(rio_dir* dir) {
  if (dir == nullptr) return "<null>";
  std::string out;
  Processor::String(dir->GetPath()).toUTF8String(out);
  return out;
}

// "hex(2):" data of a UTF-16LE text with its NUL, as .reg files write REG_EXPAND_SZ.
std::string ExpandSz(const std::string& text) {
  std::string out = "hex(2):";
  char byte[8];
  for (char c : text) {
    snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
    out += byte;
  }
  return out + "00,00";
}

// An offline Windows in a scratch folder, its folders spelled as an installed system may spell
// them: "WINDOWS", "System32", "Temp\drv". There is no "inf" folder, so the spelling of the INF
// directory's path tells whether it came from a DevicePath entry or from the default.
class OfflineWindows {
 public:
  OfflineWindows() {
    fs::create_directories(root() + "/WINDOWS/System32/config");
    fs::create_directories(root() + "/WINDOWS/Temp/drv");
    fs::create_directories(root() + "/Drivers");
    volume_ = HostVolumeDir::OpenVolume(root());
  }
  std::string root() const { return scratch_.path() + "/volume"; }
  // SOFTWARE with the key Microsoft\Windows\CurrentVersion holding `value` (a .reg value line, or
  // nothing).
  void SetSoftware(const std::string& value) {
    const Bytes hive = reg_test::HiveFromReg(
        "[R\\Microsoft]\n\n[R\\Microsoft\\Windows]\n\n[R\\Microsoft\\Windows\\CurrentVersion]\n" +
        value + "\n");
    ASSERT_FALSE(hive.empty());
    hive_test::WriteFile(root() + "/WINDOWS/System32/config/SOFTWARE", hive);
  }
  rio_dir* volume() { return volume_.get(); }

 private:
  hive_test::ScratchDir scratch_;
  std::unique_ptr<HostVolumeDir> volume_;
};

struct DevicePathCase {
  const char* what;
  std::string value;  // the .reg line, empty for no value
  const char* expected;
};

TEST(WinSources, InfDirectoryFromDevicePath) {
  const std::string fallback = "\\WINDOWS\\inf\\";
  const DevicePathCase cases[] = {
      {"first of two entries",
       "\"DevicePath\"=" + ExpandSz("%SystemRoot%\\INF;%SystemRoot%\\Temp\\drv"),
       "\\WINDOWS\\INF\\"},
      {"inf entry after another, other case, REG_SZ",
       "\"DevicePath\"=\"%SystemRoot%\\\\Temp\\\\drv;%SYSTEMROOT%\\\\Inf\"", "\\WINDOWS\\Inf\\"},
      {"first matching entry ends the scan",
       "\"DevicePath\"=" + ExpandSz("%systemroot%\\inf;%SystemRoot%\\INF"), "\\WINDOWS\\inf\\"},
      {"no inf entry", "\"DevicePath\"=" + ExpandSz("%SystemRoot%\\Temp\\drv"), fallback.c_str()},
      {"drive letter is not the inf entry", "\"DevicePath\"=" + ExpandSz("C:\\WINDOWS\\INF"),
       fallback.c_str()},
      {"no value", "", fallback.c_str()},
      {"dword", "\"DevicePath\"=dword:00000001", fallback.c_str()},
      {"multi-string", "\"DevicePath\"=hex(7):25,00,53,00,00,00,00,00", fallback.c_str()},
      {"one byte", "\"DevicePath\"=hex(2):41", fallback.c_str()},
      {"only its terminator", "\"DevicePath\"=hex(2):00,00", fallback.c_str()},
  };
  for (const DevicePathCase& c : cases) {
    SCOPED_TRACE(c.what);
    OfflineWindows windows;
    windows.SetSoftware(c.value);
    std::unique_ptr<WinSources> sources = CreateWinSources(windows.volume(), u"Windows");
    rio_dir* inf = sources->GetDevicePathDir(true);
    EXPECT_EQ(PathOf(inf), c.expected);
    // Found once: later calls, with either argument, give the same object.
    EXPECT_EQ(sources->GetDevicePathDir(false), inf);
    EXPECT_EQ(sources->GetDevicePathDir(true), inf);
  }
}

TEST(WinSources, WithoutSoftwareHiveOrWithoutInfEntryRequestTheDefault) {
  OfflineWindows windows;
  std::unique_ptr<WinSources> sources = CreateWinSources(windows.volume(), u"windows");
  EXPECT_EQ(PathOf(sources->GetDevicePathDir(true)), "\\WINDOWS\\inf\\");

  OfflineWindows second;
  second.SetSoftware("\"DevicePath\"=" + ExpandSz("%SystemRoot%\\INF"));
  sources = CreateWinSources(second.volume(), u"windows");
  EXPECT_EQ(PathOf(sources->GetDevicePathDir(false)), "\\WINDOWS\\inf\\");
}

TEST(WinSources, ResolveWindowsPath) {
  OfflineWindows windows;
  std::unique_ptr<rio_dir> windows_dir(windows.volume()->OpenDir(u"windows"));
  const struct {
    const char16_t* entry;
    const char* expected;
  } cases[] = {
      {u"%SystemRoot%\\temp\\DRV", "\\WINDOWS\\Temp\\drv\\"},
      {u"%systemroot%/Temp/drv", "\\WINDOWS\\Temp\\drv\\"},
      {u"%SystemRoot%", "\\WINDOWS\\"},
      {u"%SystemDrive%\\drivers", "\\Drivers\\"},
      {u"\\Drivers", "\\Drivers\\"},
      {u"/Drivers", "\\Drivers\\"},
      // Nothing else is a start.
      {u"", "<null>"},
      {u"\\", "<null>"},
      {u"\\\\server\\share", "<null>"},
      {u"C:\\WINDOWS", "<null>"},
      {u"WINDOWS\\Temp", "<null>"},
      {u"%windir%\\Temp", "<null>"},
      // Components that could lead elsewhere than the named folder.
      {u"%SystemRoot%\\..", "<null>"},
      {u"%SystemRoot%\\..\\..\\etc", "<null>"},
      {u"%SystemRoot%\\.\\Temp", "<null>"},
      {u"%SystemRoot%\\Temp\\\\drv", "<null>"},
      {u"%SystemRoot%\\Temp\\", "<null>"},
      {u"%SystemDrive%\\C:\\x", "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(&c - cases));
    EXPECT_EQ(PathOf(ResolveWindowsPath(windows.volume(), windows_dir.get(), c.entry).get()),
              c.expected);
  }
  EXPECT_EQ(ResolveWindowsPath(nullptr, windows_dir.get(), u"\\Drivers"), nullptr);
}

TEST(WinSources, WellKnownDirectories) {
  OfflineWindows windows;
  std::unique_ptr<WinSources> sources = CreateWinSources(windows.volume(), u"windows");
  EXPECT_EQ(PathOf(sources->GetWindowsDir()), "\\WINDOWS\\");
  EXPECT_EQ(PathOf(sources->GetSystem32Dir()), "\\WINDOWS\\System32\\");
  EXPECT_EQ(PathOf(sources->GetDriversDir()), "\\WINDOWS\\System32\\drivers\\");
  EXPECT_EQ(PathOf(sources->GetDriverCacheDir()), "\\WINDOWS\\Driver Cache\\");
  EXPECT_EQ(PathOf(sources->GetColorDir()), "\\WINDOWS\\System32\\spool\\drivers\\color\\");
  // Kept: the same objects again.
  EXPECT_EQ(sources->GetSystem32Dir(), sources->GetSystem32Dir());
  EXPECT_EQ(sources->GetColorDir(), sources->GetColorDir());
}

TEST(WinSources, NullRootGivesNothing) {
  std::unique_ptr<WinSources> sources = CreateWinSources(nullptr, u"Windows");
  EXPECT_EQ(sources->GetWindowsDir(), nullptr);
  EXPECT_EQ(sources->GetSystem32Dir(), nullptr);
  EXPECT_EQ(sources->GetDriversDir(), nullptr);
  EXPECT_EQ(sources->GetDriverCacheDir(), nullptr);
  EXPECT_EQ(sources->GetDevicePathDir(true), nullptr);
  EXPECT_EQ(sources->GetColorDir(), nullptr);
}

// A folder whose next openings of subdirectories fail, as a host's directory object may.
class FlakyDir : public halvane_test::CountingDir {
 public:
  FlakyDir(const std::string& path, std::shared_ptr<int> failures)
      : CountingDir(path), failures_(std::move(failures)) {}
  rio_dir* OpenDir(const char16_t* name) override {
    if (*failures_ > 0) {
      --*failures_;
      SetError(MakeFileError(0x7e57, FileErrOpen, FileMsgOpen));
      return nullptr;
    }
    std::string path = inner().NarrowPath();
    std::string narrow;
    Processor::String(name).toUTF8String(narrow);
    if (narrow != ".") path += "/" + narrow;
    return new FlakyDir(path, failures_);
  }
  using CountingDir::OpenDir;

 private:
  std::shared_ptr<int> failures_;
};

TEST(WinSources, FailedOpensAreTriedAgain) {
  OfflineWindows windows;
  auto failures = std::make_shared<int>(0);
  FlakyDir root(windows.root(), failures);
  std::unique_ptr<WinSources> sources = CreateWinSources(&root, u"WINDOWS");
  ASSERT_NE(sources->GetWindowsDir(), nullptr);
  *failures = 1;
  EXPECT_EQ(sources->GetSystem32Dir(), nullptr);
  EXPECT_NE(sources->GetSystem32Dir(), nullptr);
  *failures = 1;
  EXPECT_EQ(sources->GetDriversDir(), nullptr);
  EXPECT_NE(sources->GetDriversDir(), nullptr);
  *failures = 1;
  EXPECT_EQ(sources->GetDriverCacheDir(), nullptr);
  EXPECT_NE(sources->GetDriverCacheDir(), nullptr);
  // The INF directory: the registry look-up finds no SOFTWARE, and the default open fails once.
  *failures = 2;
  EXPECT_EQ(sources->GetDevicePathDir(true), nullptr);
  EXPECT_NE(sources->GetDevicePathDir(true), nullptr);
}

}  // namespace
