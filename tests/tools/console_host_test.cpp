// The host's answers to the library inside one process: Ctrl-C becomes the library's cancellation,
// and a failure is shown with every cause of its chain.
#include "tools/console_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <list>
#include <string>

#include "install/exports.h"
#include "message_ids.h"
#include "tests/inf/run_test_support.h"
#include "tests/registry/hive_test_support.h"
#include "tests/registry/reg_test_support.h"
#include "tools/folder_storage.h"
#include "tools/host_volume_dir.h"

namespace {

TEST(ConsoleHost, CtrlCCancelsTheRun) {
  reg_test::FillCatalogTexts({MessageId::kOperationCanceled});
  hive_test::ScratchDir dir;
  ASSERT_TRUE(run_test::MakeOfflineWindows(dir.path(), "--net-driver"));
  HostOptions options;
  ConsoleProgress progress(false);
  ConsoleCallback callback(options, &progress);
  InstallCancelHandler();
  EXPECT_FALSE(callback.IsCancelled());
  raise(SIGINT);
  EXPECT_TRUE(callback.IsCancelled());

  // The library asks at its first progress report, before anything is staged.
  std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(dir.File("volume"));
  Drovan::DriverStorageList storages;
  storages.push_back(FolderStorage::Create(dir.File("drivers")));
  const std::list<Drovan::HwIdRank> devices{
      run_test::Device({"PCI\\VEN_10EC&DEV_8029", "PCI\\CC_0200"})};
  const std::u16string windows = u"WINDOWS";
  const Common::Error result =
      ScheduleForWindowsInstall(static_cast<Drovan::PciDeviceClass>(2), root.get(),
                                std::basic_string<unsigned short>(windows.begin(), windows.end()),
                                storages, &callback, &devices);
  EXPECT_EQ(DescribeError(result), "Velmark Halvane operation has been canceled. (0x1D0001)");
  EXPECT_FALSE(std::filesystem::exists(dir.File("volume/WINDOWS/Temp")));
}

TEST(ConsoleHost, ErrorsAreShownWithTheirCauses) {
  Common::Error top(1, 0x1d0192, u"Top.");
  Common::Error middle(2, 0x40007);
  middle.SetCause(Common::Error(3, 0x1d019a, "Bottom."));
  top.SetCause(middle);
  EXPECT_EQ(DescribeError(top),
            "Top. (0x1D0192)\n    caused by: (0x40007)\n    caused by: Bottom. (0x1D019A)");
  EXPECT_EQ(DescribeError(Common::Error()), "");
}

}  // namespace
