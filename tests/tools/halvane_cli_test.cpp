// The halvane program as a user meets it: its messages and exit status for refused command lines
// and volumes, the library's failure printed with its code, the folders it offers, and the summary
// of an install with its statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/inf/run_test_support.h"
#include "tests/registry/hive_test_support.h"

namespace {

namespace fs = std::filesystem;
using hive_test::Quote;

struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

Outcome Halvane(const std::vector<std::string>& args) {
  std::string command = Quote(std::string(HALVANE_BINARY_DIR) + "/bin/halvane");
  for (const std::string& arg : args) command += " " + Quote(arg);
  int status = -1;
  std::string output = hive_test::RunCommand(command + " 2>&1 </dev/null", &status);
  return {status, output};
}

class HalvaneCliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(run_test::MakeOfflineWindows(dir_.path())); }
  std::string Path(const std::string& relative) const { return dir_.File(relative); }

  hive_test::ScratchDir dir_;
};

TEST_F(HalvaneCliTest, RefusalsSayWhatIsWrong) {
  fs::create_directories(Path("bare"));
  fs::create_directories(Path("nontdll/WINDOWS/System32/config"));
  for (const char* hive : {"SYSTEM", "SOFTWARE"}) {
    run_test::WriteText(Path("nontdll/WINDOWS/System32/config/") + hive, "");
  }
  const std::string volume = Path("volume");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } kCases[] = {
      {{}, 2, "halvane: No command given.\nTry 'halvane --help'.\n"},
      {{"install", Path("absent")},
       2,
       "halvane: The volume folder '" + Path("absent") + "' does not exist.\n"},
      {{"install", Path("bare")},
       2,
       "halvane: '" + Path("bare") +
           "' is not an offline Windows volume: it has no Windows "
           "folder 'WINDOWS' (name another one with --windows).\n"},
      {{"install", Path("nontdll")},
       2,
       "halvane: '" + Path("nontdll") +
           "' is not an offline Windows volume: "
           "'WINDOWS\\System32\\ntdll.dll' is missing.\n"},
      {{"install", volume, "--windows", "WINNT"},
       2,
       "halvane: '" + volume +
           "' is not an offline Windows volume: it has no Windows folder "
           "'WINNT' (name another one with --windows).\n"},
      {{"install", volume, "--storage", Path("drivers"), "--storage", Path("absent")},
       2,
       "halvane: The storage folder '" + Path("absent") + "' does not exist.\n"},
      {{"install", volume, "--file-folder", Path("drivers/fixscsi.inf")},
       2,
       "halvane: The file folder '" + Path("drivers/fixscsi.inf") + "' is not a folder.\n"},
      {{"schedule", volume, "--class", "0x02"},
       2,
       "halvane: schedule needs --storage: the folder of the drivers to stage.\n"
       "Try 'halvane --help'.\n"},
      {{"schedule", volume, "--class", "010", "--storage", Path("drivers")},
       2,
       "halvane: --class '010' is not a PCI base class (a decimal number from 0 to 255, or 0x00 "
       "to 0xFF).\nTry 'halvane --help'.\n"},
  };
  for (const auto& c : kCases) {
    const Outcome outcome = Halvane(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    EXPECT_EQ(outcome.output, c.says);
  }
}

TEST_F(HalvaneCliTest, HelpGoesToStdout) {
  int status = -1;
  const std::string out = hive_test::RunCommand(
      Quote(std::string(HALVANE_BINARY_DIR) + "/bin/halvane") + " --help 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("Usage:\n  halvane install VOLUME", 0), 0u) << out;
  for (const char* says : {"--driver-folder ID=DIR", "a summary on stderr", "Exit status:\n",
                           "  3  install succeeded, but a boot storage controller got no driver"}) {
    EXPECT_NE(out.find(says), std::string::npos) << says;
  }
}

// The lines of the summary that an install prints at its end, up to the line after it.
std::string Summary(const std::string& output) {
  const size_t start = output.find("halvane install: summary\n");
  return start == std::string::npos ? "" : output.substr(start);
}

const char kController[] =
    "PCI\\VEN_1234&DEV_5678&SUBSYS_00011234&REV_01,PCI\\VEN_1234&DEV_5678,PCI\\CC_010000,"
    "PCI\\CC_0100";

// With the controller's driver in the storage: each device installed with its INF (the storage's
// folder in the path), section and service, the IDE channels apart, and status 0. The trace
// lines name the storage's folder.
TEST_F(HalvaneCliTest, TheSummaryNamesWhatServedEachDevice) {
  const Outcome outcome = Halvane(
      {"install", Path("volume"), "--storage", Path("drivers"), "--device", kController, "-v"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  const std::string summary = Summary(outcome.output);
  EXPECT_EQ(summary.rfind("halvane install: summary\n"
                          "  installed PCI\\VEN_1234&DEV_5678&SUBSYS_00011234&REV_01: " +
                              Path("drivers") +
                              "/fixscsi.inf, section FIXSCSI_INST, service fixscsi\n"
                              "  installed DisableHWUI_ID: ",
                          0),
            0u)
      << outcome.output;
  EXPECT_NE(summary.find("/assistant.inf, section INSTALL2XP, no associated service\n"
                         "  no driver for the pseudo-devices primary_ide_channel, "
                         "secondary_ide_channel\n"
                         "halvane install: done.\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(outcome.output.find("Setup is searching '" + Path("drivers") + "/' for drivers."),
            std::string::npos)
      << outcome.output;
}

// A storage without the controller's driver: the controller is marked, the warning says what it
// means, and the status is 3.
TEST_F(HalvaneCliTest, ABootControllerLeftWithoutDriverIsStatusThree) {
  const Outcome outcome = Halvane({"install", Path("volume"), "--storage", Path("drivers"),
                                   "--device", "PCI\\VEN_1234&DEV_7777,PCI\\CC_0100"});
  EXPECT_EQ(outcome.status, 3) << outcome.output;
  const std::string summary = Summary(outcome.output);
  EXPECT_NE(summary.find("\n  installed DisableHWUI_ID: "), std::string::npos) << summary;
  const std::string ending =
      "  no driver for PCI\\VEN_1234&DEV_7777 (boot storage controller)\n"
      "  no driver for the pseudo-devices primary_ide_channel, secondary_ide_channel\n"
      "halvane: warning: the boot storage controller PCI\\VEN_1234&DEV_7777 got no driver: the "
      "restored Windows will not find its boot disk on this machine.\n";
  ASSERT_GE(summary.size(), ending.size()) << summary;
  EXPECT_EQ(summary.substr(summary.size() - ending.size()), ending);
}

// A pass that the library did not keep (a driver lacks its file) is never reported installed,
// although the library's own line said so for the assistant's device.
TEST_F(HalvaneCliTest, AnUncommittedPassIsNotReportedInstalled) {
  const Outcome outcome = Halvane({"install", Path("volume"), "--storage", Path("drivers"),
                                   "--device", "PCI\\VEN_1234&DEV_9999", "-v"});
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("The driver for 'DisableHWUI_ID' has been successfully installed."),
            std::string::npos)
      << outcome.output;
  const std::string summary = Summary(outcome.output);
  EXPECT_EQ(summary.find("  installed "), std::string::npos) << summary;
  EXPECT_NE(summary.find("  no driver for DisableHWUI_ID\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nhalvane install failed: "), std::string::npos) << summary;
}

// Without root the kernel shows only 64 bytes of each PCI configuration space: the failure comes
// with the hint.
TEST_F(HalvaneCliTest, DetectionWithoutRootGivesTheHint) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || !fs::exists("/proc/bus/pci")) {
    GTEST_SKIP() << "needs root, setpriv and /proc/bus/pci to run the host as another user";
  }
  hive_test::RunCommand("chmod -R a+rX " + Quote(dir_.path()));
  int status = -1;
  const std::string output =
      hive_test::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                Quote(std::string(HALVANE_BINARY_DIR) + "/bin/halvane") +
                                " install " + Quote(Path("volume")) + " 2>&1 </dev/null",
                            &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("(0x1D00C9)\nhalvane: reading the PCI configuration space needs root"),
            std::string::npos)
      << output;
}

TEST_F(HalvaneCliTest, ALibraryFailureIsPrintedWithItsCode) {
  run_test::WriteText(Path("volume/WINDOWS/system32/ntdll.dll"), "not a PE file");
  const Outcome outcome = Halvane({"install", Path("volume"), "--storage", Path("drivers")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("\nhalvane install failed: "), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("(0x1D0007)\n"), std::string::npos);
}

// The file a driver lacks comes from the first file folder that holds it (in any letter case);
// a driver folder is offered once to a device left without driver, so the run ends.
TEST_F(HalvaneCliTest, FoldersAreOfferedOnce) {
  fs::create_directories(Path("empty"));
  fs::create_directories(Path("files"));
  run_test::WriteText(Path("files/MISSING.SYS"), "the missing file");
  const Outcome outcome =
      Halvane({"install", Path("volume"), "--storage", Path("drivers"), "--device",
               "PCI\\VEN_1234&DEV_9999", "--file-folder", Path("empty"), "--file-folder",
               Path("files"), "--driver-folder", "primary_ide_channel=" + Path("empty")});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(run_test::ReadText(Path("volume/WINDOWS/system32/drivers/missing.sys")),
            "the missing file");
  const std::string offered = "halvane: offering " + Path("empty") + " for primary_ide_channel\n";
  const size_t first = outcome.output.find(offered);
  EXPECT_NE(first, std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find(offered, first + 1), std::string::npos);
  EXPECT_NE(outcome.output.find("halvane: missing.sys taken from " + Path("files") + "\n"),
            std::string::npos);
  EXPECT_NE(outcome.output.find("halvane: no driver found for primary_ide_channel\n", first),
            std::string::npos);
  EXPECT_EQ(outcome.output.substr(outcome.output.size() - 23), "halvane install: done.\n");
}

}  // namespace
