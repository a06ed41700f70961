/*
 * Checks how a list of arguments, without the program's name, becomes a HostOptions, or a sentence
 * that says why it was refused. ParseHostOptions fills the options through a pointer and returns
 * that sentence, which is empty on success. Accepted command lines go through Parse, which expects
 * the empty sentence and hands the options back for checking. Refused ones call the parser
 * directly, with fresh options each time, and compare the whole sentence.
 */
#include "tools/halvane_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The arguments must hold at least one entry, since the failure message reads args[0]. A refusal
// is recorded without stopping the test, so the caller still gets the options as far as they were
// filled.
HostOptions Parse(const Args& args) {
  HostOptions options;
  const std::string refused = ParseHostOptions(args, &options);
  EXPECT_EQ(refused, "") << args[0];
  return options;
}

// A value may follow its option as the next argument or after "=", and both forms are mixed here.
// Repeated options add up in the order given: storages become /a, then /b.
TEST(HalvaneOptions, InstallTakesEveryOptionInOrder) {
  const HostOptions o =
      Parse({"install", "/mnt/win", "--windows", "WINNT", "--storage", "/a", "--storage=/b",
             "--device", "PCI\\VEN_1&DEV_2,PCI\\CC_0100", "--device=ACPI\\PNP0A03",
             "--driver-folder", "PCI\\VEN_1=/drv=x", "--file-folder", "/files", "-v", "-vv"});
  EXPECT_EQ(o.command, HostCommand::kInstall);
  EXPECT_EQ(o.volume, "/mnt/win");
  EXPECT_EQ(o.windows, "WINNT");
  EXPECT_EQ(o.storages, (Args{"/a", "/b"}));
  ASSERT_EQ(o.devices.size(), 2u);
  // Commas separate the IDs of one device, while each further --device starts a new device.
  EXPECT_EQ(o.devices[0], (Args{"PCI\\VEN_1&DEV_2", "PCI\\CC_0100"}));
  EXPECT_EQ(o.devices[1], (Args{"ACPI\\PNP0A03"}));
  ASSERT_EQ(o.driver_folders.size(), 1u);
  EXPECT_EQ(o.driver_folders[0].first, "PCI\\VEN_1");
  EXPECT_EQ(o.driver_folders[0].second, "/drv=x");  // only the first '=' separates
  EXPECT_EQ(o.file_folders, (Args{"/files"}));
  // Each v counts: one from "-v" and two from "-vv" make 3.
  EXPECT_EQ(o.verbosity, 3);
}

TEST(HalvaneOptions, DefaultsAndSchedule) {
  const HostOptions install = Parse({"install", "vol"});
  EXPECT_EQ(install.windows, "WINDOWS");
  EXPECT_TRUE(install.devices.empty());
  EXPECT_EQ(install.verbosity, 0);

  const HostOptions schedule = Parse({"schedule", "vol", "--class", "0x02", "--storage", "s"});
  EXPECT_EQ(schedule.command, HostCommand::kSchedule);
  EXPECT_EQ(schedule.device_class, 2);
  EXPECT_EQ(schedule.storages, (Args{"s"}));
  // Both ends of the range are taken, 0 and 255. After 0x, leading zeros are harmless ("0x002" is
  // 2), and the case of the x and of the digits does not matter.
  for (const auto& [text, value] : {std::pair<std::string, int>{"255", 255},
                                    {"0", 0},
                                    {"10", 10},
                                    {"0x0A", 10},
                                    {"0XfF", 255},
                                    {"0x002", 2}}) {
    EXPECT_EQ(Parse({"schedule", "vol", "--class=" + text, "--storage", "s"}).device_class, value)
        << text;
  }
}

// In the second line "--bogus" would be refused by itself, yet the "-h" after it still turns the
// result into help.
TEST(HalvaneOptions, HelpWinsAnywhere) {
  EXPECT_EQ(Parse({"--help"}).command, HostCommand::kHelp);
  EXPECT_EQ(Parse({"install", "vol", "--bogus", "-h"}).command, HostCommand::kHelp);
}

// The sentences are bare: the "halvane: " prefix and the "Try 'halvane --help'." line are not part
// of what the parser returns. An option known to one command is still unknown to the other, as
// with --class for install.
TEST(HalvaneOptions, RefusedCommandLinesSayWhy) {
  const struct {
    Args args;
    const char* reason;
  } kCases[] = {
      {{}, "No command given."},
      {{"repair", "vol"}, "Unknown command 'repair'."},
      {{"install"}, "No VOLUME given: the folder where the Windows volume is mounted."},
      {{"install", "a", "b"}, "Unexpected argument 'b'."},
      {{"install", "vol", "--storage"}, "--storage needs a value."},
      {{"install", "vol", "--storage="}, "--storage needs a folder."},
      {{"install", "vol", "--device", "A,,B"}, "--device 'A,,B' holds an empty hardware ID."},
      {{"install", "vol", "--device", "A,"}, "--device 'A,' holds an empty hardware ID."},
      {{"install", "vol", "--driver-folder", "=dir"},
       "--driver-folder '=dir' is not of the form ID=DIR."},
      {{"install", "vol", "--driver-folder", "ID="},
       "--driver-folder 'ID=' is not of the form ID=DIR."},
      {{"install", "vol", "--class", "2"}, "Unknown option '--class' for 'install'."},
      {{"schedule", "vol", "--device", "A"}, "Unknown option '--device' for 'schedule'."},
      {{"schedule", "vol"}, "schedule needs --class (0x02 for network adapters)."},
      {{"schedule", "vol", "--class", "2"},
       "schedule needs --storage: the folder of the drivers to stage."},
  };
  for (const auto& c : kCases) {
    HostOptions options;
    EXPECT_EQ(ParseHostOptions(c.args, &options), c.reason);
  }
  // Only decimal numbers without a leading zero, or 0x and hexadecimal digits, up to 0xFF: "010"
  // would be octal 8 to the C library.
  for (const char* text : {"0x100", "256", "-1", "+2", "2x", "010", "0x", "0x-1", "", " 2", "1e1",
                           "0b1", "99999999999999999999"}) {
    HostOptions options;
    // With the "=" form even an empty text reaches the class check, so "" is refused as a bad
    // class and not as a missing value. The twenty nines exceed 64 bits and must be refused, not
    // wrapped into range.
    EXPECT_EQ(ParseHostOptions(
                  {"schedule", "vol", "--storage", "s", "--class=" + std::string(text)}, &options),
              "--class '" + std::string(text) +
                  "' is not a PCI base class (a decimal number from 0 to 255, or 0x00 to 0xFF).");
  }
}

}  // namespace
