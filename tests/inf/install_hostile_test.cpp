// Hostile input in a run: the corpus' hostile INF files in a driver folder, and an offline
// SOFTWARE and SYSTEM whose DevicePath and InfPath data climb out with "..". Nothing outside the
// volume may change, and every hostile candidate fails with a content error.
#include <gtest/gtest.h>

#include <memory>

#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "inf/engine_callbacks.h"
#include "inf/inf_processor.h"
#include "tests/inf/run_test_support.h"
#include "tests/test_support.h"

namespace {

using run_test::Quote;
using run_test::RunCommand;

class Results : public Drovan::OperationsProgress {
 public:
  void OnInfFile(const char16_t*) override {}
  void OnOperation(const char16_t*) override {}
  void OnProgress(uint32_t, uint32_t) override {}
  void OnDeviceInstall(const Drovan::HwIdRank&, const char16_t*, const char16_t*) override {}
  void OnDeviceResult(const Drovan::HwIdRank& device, const Common::Error& result) override {
    codes.emplace_back(device.ids[0], result.Code());
  }
  std::vector<std::pair<std::string, uint32_t>> codes;
};

// Every path below `folder` except the volume, with its size.
std::string OutsideListing(const std::string& folder) {
  return RunCommand("cd " + Quote(folder) +
                    " && find . -path ./volume -prune -o -printf '%p %s\\n' | sort");
}

TEST(InstallHostileTest, NothingOutsideTheVolumeChanges) {
  HALVANE_REQUIRE_CORPUS(corpus);
  reg_test::FillCatalogTexts({273, 274, 480, 484, 486, 593, 596, 601, 602, 604, 605, 1174, 1177});
  run_test::ClearTraces();
  run_test::ScratchDir dir;
  run_test::WriteText(dir.File("system.reg"),
                      R"([R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}]

[R\ControlSet001\Control\Class\{4d36e97d-e325-11ce-bfc1-08002be10318}\0000]
"InfPath"="..\\..\\..\\sentinel\\planted.inf"
"InfSection"="..\\..\\x"
)");
  ASSERT_TRUE(run_test::MakeOfflineWindows(
      dir.File("fx"), "--system-reg " + Quote(dir.File("system.reg")) +
                          " --devicepath '%SystemRoot%\\..\\..\\sentinel;%SystemRoot%\\inf'"));
  RunCommand("mkdir -p " + Quote(dir.File("fx/sentinel")) + " " + Quote(dir.File("fx/hostile")) +
             " " + Quote(dir.File("tmp")) + " && cp " + Quote(corpus) + "/inf/hostile__*.inf " +
             Quote(dir.File("fx/hostile")) +
             " && for f in hostile pwn good sub outside_source; do " + "printf x > " +
             Quote(dir.File("fx/hostile")) + "/$f.sys; done && printf c > " +
             Quote(dir.File("fx/hostile/hostile.cat")));
  // A planted INF the clean-up must not read: it would disable the fixture's pciide service.
  run_test::WriteText(dir.File("fx/sentinel/planted.inf"),
                      "[..\\..\\x.Services]\r\nAddService = pciide, 2, s\r\n");
  const std::string before = OutsideListing(dir.File("fx"));
  const std::string temp = dir.File("tmp");
  SystemLocations locations = GetSystemLocations();
  const SystemLocations saved = locations;
  locations.temp_dir = temp.c_str();
  SetSystemLocationsForTesting(locations);

  Results results;
  std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
  posix_dir hostile(dir.File("fx/hostile"));
  ASSERT_TRUE(engine->AddLocation(&hostile, nullptr));
  engine->AddProgressListener(&results);
  std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(dir.File("fx/volume"));
  std::list<Drovan::HwIdRank> devices;
  for (const char* id :
       {"ROOT\\HOSTILE_COPYFILES", "ROOT\\HOSTILE_DESTDIRS", "ROOT\\HOSTILE_SOURCES"}) {
    devices.emplace_back(1, id);
  }
  const Common::Error result =
      engine->InstallDrivers(devices, root.get(), u"WINDOWS", true, nullptr);
  SetSystemLocationsForTesting(saved);

  EXPECT_EQ(result.Code(), 0x1d0192u);
  ASSERT_EQ(results.codes.size(), 3u);
  for (const auto& [id, code] : results.codes) EXPECT_EQ(code, 0x1d0192u) << id;
  // The names and paths are refused as content errors: directly by the source list, and as the
  // cause of the file copy's error for the destination directories.
  EXPECT_TRUE(run_test::TracedWithId("1|Try failed, select next suitable driver.", 0x1d019a));
  bool copy_refused = false;
  for (const std::string& line : run_test::TraceLines()) {
    copy_refused |= line.find("Failed to copy files from section") != std::string::npos &&
                    line.find("(0x1D019A)") != std::string::npos;
  }
  EXPECT_TRUE(copy_refused);
  EXPECT_EQ(OutsideListing(dir.File("fx")), before);
  EXPECT_EQ(run_test::HivexGet(dir.File("fx/volume/WINDOWS/system32/config/system"),
                               "\\ControlSet001\\Services\\pciide", "Start"),
            "0");
  EXPECT_TRUE(RunCommand("ls -A " + Quote(temp)).empty());
}

}  // namespace
