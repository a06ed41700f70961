// The halvane program as a user meets it: its messages and exit status for refused command lines
// and volumes, the library's failure printed with its code, and the folders it offers.
#include <gtest/gtest.h>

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
      // The library refuses a schedule without storages.
      {{"schedule", volume, "--class", "0x02"},
       1,
       "halvane schedule failed: Invalid arguments for 'Windows install scheduler' are "
       "specified. (0x1D0002)\n"},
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
  EXPECT_NE(out.find("--driver-folder ID=DIR"), std::string::npos);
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
