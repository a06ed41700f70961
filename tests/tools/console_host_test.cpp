// The host's answers to the library inside one process: Ctrl-C becomes the library's cancellation,
// the summary reads the passes of an install, storages name their folders, and a failure is shown
// with every cause of its chain.
#include "tools/console_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/host_volume_dir.h"
#include "install/exports.h"
#include "message_ids.h"
#include "tests/inf/run_test_support.h"
#include "tests/registry/hive_test_support.h"
#include "tests/registry/reg_test_support.h"
#include "tools/folder_storage.h"

namespace {

// The cancellation is checked at both ends: first the callback's own answer changes, then a
// scheduling call given that callback stops with the cancel error. The second check works only if
// the answer stays true after it has been read once.
TEST(ConsoleHost, CtrlCCancelsTheRun) {
  // The message is compared word for word at the end of the test, so its catalog text has to be
  // filled in before the library builds the error.
  reg_test::FillCatalogTexts({MessageId::kOperationCanceled});
  hive_test::ScratchDir dir;
  ASSERT_TRUE(run_test::MakeOfflineWindows(dir.path(), "--net-driver"));
  HostOptions options;
  ConsoleProgress progress(false);
  ConsoleCallback callback(options, &progress);
  // The handler must be in place before the signal is raised, because the default action of SIGINT
  // would end the whole test program.
  InstallCancelHandler();
  EXPECT_FALSE(callback.IsCancelled());
  // In a single thread raise() returns only after the handler has run, so the next line needs no
  // waiting.
  raise(SIGINT);
  EXPECT_TRUE(callback.IsCancelled());

  // The library asks at its first progress report, before anything is staged.
  std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(dir.File("volume"));
  Drovan::DriverStorageList storages;
  storages.push_back(FolderStorage::Create(dir.File("drivers")));
  const std::list<Drovan::HwIdRank> devices{
      run_test::Device({"PCI\\VEN_10EC&DEV_8029", "PCI\\CC_0200"})};
  // The library's strings are made of unsigned short, a type distinct from char16_t, so the name
  // is copied over unit by unit.
  const std::u16string windows = u"WINDOWS";
  const Common::Error result =
      ScheduleForWindowsInstall(static_cast<Drovan::PciDeviceClass>(2), root.get(),
                                std::basic_string<unsigned short>(windows.begin(), windows.end()),
                                storages, &callback, &devices);
  EXPECT_EQ(DescribeError(result), "Velmark Halvane operation has been canceled. (0x1D0001)");
  // The code alone would not show when the run stopped; the absent Temp folder shows that it
  // stopped before creating it.
  EXPECT_FALSE(std::filesystem::exists(dir.File("volume/WINDOWS/Temp")));
}

// The summary's reading of passes, from a script of events: "P" a progress report, "I A" the line
// naming what installed A, "S A" and "F A" A's result lines (installed, failed), "R A" the question
// for A after a pass.
std::vector<std::string> SummaryOf(const std::vector<std::string>& script, bool succeeded) {
  InstallSummary summary;
  for (const std::string& event : script) {
    // "P" has no ID, and substr(2) on a one-letter string would throw, hence the length check. "I
    // A" gives "A".
    const std::string id = event.size() > 2 ? event.substr(2) : "";
    switch (event[0]) {
      case 'P':
        summary.OnProgress();
        break;
      case 'I':
        summary.OnTrace("Installed '" + id + "' from '/d/" + id + ".inf' section 'S' service '" +
                        id + "'.");
        break;
      case 'S':
        summary.OnTrace("The driver for '" + id + "' has been successfully installed.");
        break;
      case 'F':
        summary.OnTrace("Failed to install driver for '" + id + "'.");
        break;
      // Any letter other than P, I, S and F lands here, so a mistyped event counts as a question
      // for a driver folder.
      default:
        summary.OnDriverFolderRequest(run_test::Device({id}));
    }
  }
  // The last pass has no later event to settle it, so the outcome of the whole call is given
  // before the lines are read.
  summary.Finish(succeeded);
  return summary.Lines();
}

// In the first case A installs but B fails, both are asked for again, and the lines come from the
// second pass alone. In the second, A's success is undone by the later question for A. In the
// third, the first pass stands because only B was asked for after it, while B's install in the
// second pass falls with the failed call, leaving "no driver for B".
TEST(ConsoleHost, TheSummaryCountsOnlyKeptPasses) {
  const std::string a = "  installed A: /d/A.inf, section S, service A";
  const struct {
    const char* what;
    std::vector<std::string> script;
    bool succeeded;
    std::vector<std::string> lines;
  } kCases[] = {
      {"a failed device voids its pass; the next pass is kept",
       {"P", "I A", "S A", "F B", "R A", "R B", "P", "I A", "S A", "I B", "S B"},
       true,
       {a, "  installed B: /d/B.inf, section S, service B"}},
      {"a device asked for again was not kept",
       {"P", "I A", "S A", "R A", "R primary_ide_channel"},
       true,
       {"  no driver for A", "  no driver for the pseudo-devices primary_ide_channel"}},
      {"the last pass of a failed call was not kept; an earlier one was",
       {"P", "I A", "S A", "R B", "P", "I B", "S B"},
       false,
       {a, "  no driver for B"}},
      {"a result without the line naming the install",
       {"P", "S *PNP0A03"},
       true,
       {"  installed *PNP0A03"}},
      {"nothing", {"P"}, true, {"  no device was installed"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SummaryOf(c.script, c.succeeded), c.lines) << c.what;
  }
}

// Devices are only asked for here, never installed, so each ends up without a driver. The mark
// follows the PCI class among the IDs: 0106 (SATA) and 0C04 (Fibre Channel) carry it, 0C03 (USB)
// does not. The line itself shows the device's first ID.
TEST(ConsoleHost, BootStorageControllersLeftAreMarked) {
  InstallSummary summary;
  summary.OnProgress();
  // The first element spells out its type because the compiler cannot deduce one from the nested
  // braces that follow.
  for (const std::vector<std::string>& ids :
       {std::vector<std::string>{"PCI\\VEN_1&DEV_2", "PCI\\CC_0106"},
        {"PCI\\VEN_1&DEV_3", "PCI\\CC_0C04"},
        {"PCI\\VEN_1&DEV_4", "PCI\\CC_0C03"},
        {"ACPIAPIC_UP", "ACPIAPIC"},
        {"ACPI\\GenuineIntel_-_x86"},
        {"secondary_ide_channel"}}) {
    summary.OnDriverFolderRequest(run_test::Device(ids));
  }
  summary.Finish(true);
  EXPECT_EQ(summary.Lines(),
            (std::vector<std::string>{
                "  no driver for PCI\\VEN_1&DEV_2 (boot storage controller)",
                "  no driver for PCI\\VEN_1&DEV_3 (boot storage controller)",
                "  no driver for PCI\\VEN_1&DEV_4",
                "  no driver for the pseudo-devices ACPIAPIC_UP, ACPI\\GenuineIntel_-_x86, "
                "secondary_ide_channel"}));
  // This list holds the bare IDs, without the mark and without the USB controller or the
  // pseudo-devices.
  EXPECT_EQ(summary.BootControllersLeft(),
            (std::vector<std::string>{"PCI\\VEN_1&DEV_2", "PCI\\VEN_1&DEV_3"}));
}

// A storage's directory names its folder in the paths the library traces, below it as well.
TEST(ConsoleHost, StorageFoldersNameThemselves) {
  hive_test::ScratchDir dir;
  // The folder is created as "Sub" and opened below as "sub": the lookup ignores letter case, and
  // the path shows the spelling on disk.
  std::filesystem::create_directories(dir.File("drivers/Sub"));
  const Processor::AutoRef<Drovan::DriverStorage> storage =
      FolderStorage::Create(dir.File("drivers") + "/");
  // The storage was created with a trailing slash, and the path must still end in exactly one.
  ri_dir* root = storage->GetDirectory();
  EXPECT_EQ(Utf8(root->GetPath()), dir.File("drivers") + "/");
  // Opening "." must give the same path again, with no "./" added to it.
  std::unique_ptr<rio_dir> self(dynamic_cast<rio_dir*>(root)->OpenDir(u"."));
  EXPECT_EQ(Utf8(self->GetPath()), dir.File("drivers") + "/");
  std::unique_ptr<rio_dir> sub(dynamic_cast<rio_dir*>(root)->OpenDir(u"sub"));
  EXPECT_EQ(Utf8(sub->GetPath()), dir.File("drivers") + "/Sub/");
}

// The chain has three levels, and the middle one has a code but no text, so its line shows the
// code alone. Codes come out in upper-case hexadecimal without padding: 0x40007 stays (0x40007).
// The first constructor argument does not appear.
TEST(ConsoleHost, ErrorsAreShownWithTheirCauses) {
  Common::Error top(1, 0x1d0192, u"Top.");
  Common::Error middle(2, 0x40007);
  // The bottom error is attached before the middle one is handed to the top, so the chain is
  // complete at that moment.
  middle.SetCause(Common::Error(3, 0x1d019a, "Bottom."));
  top.SetCause(middle);
  EXPECT_EQ(DescribeError(top),
            "Top. (0x1D0192)\n    caused by: (0x40007)\n    caused by: Bottom. (0x1D019A)");
  // An error that holds nothing gives an empty string, not a zero code in brackets.
  EXPECT_EQ(DescribeError(Common::Error()), "");
}

}  // namespace
