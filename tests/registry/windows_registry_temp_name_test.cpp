// The temporary SYSTEM copy is named from the random source and created exclusively: an entry that
// someone placed under the coming name is neither followed nor overwritten. The random source is
// read once per process, so this test has a program of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "fileobj/host_volume_dir.h"
#include "framework/system_locations.h"
#include "message_ids.h"
#include "registry/windows_registry.h"
#include "tests/registry/reg_test_support.h"

namespace {

using hive_test::Bytes;
namespace fs = std::filesystem;

// The name that CreateGuid makes from 16 random bytes: the fields read little-endian, then the
// version (4) and variant (10) bits.
std::string GuidName(const uint8_t* b) {
  char text[40];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                b[1], b[0], b[5], b[4], (b[7] & 0x0f) | 0x40, b[6], (b[8] & 0x3f) | 0x80, b[9],
                b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

TEST(TemporaryCopyNameTest, NamedFromTheRandomSourceAndCreatedExclusively) {
  reg_test::FillCatalogTexts(
      {MessageId::kTempHiveNotUsed, MessageId::kCannotCreateTargetFile, MessageId::kTempHiveUsed});
  hive_test::ScratchDir scratch;
  Bytes random(32);
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(0x11 * (i % 16) + i);
  hive_test::WriteFile(scratch.File("random"), random);
  const std::string temp = scratch.File("tmp");
  const std::string random_path = scratch.File("random");
  fs::create_directory(temp);
  const SystemLocations saved = GetSystemLocations();
  SystemLocations locations = saved;
  locations.random_source = random_path.c_str();
  locations.temp_dir = temp.c_str();
  SetSystemLocationsForTesting(locations);

  const std::string config = scratch.File("vol/WINDOWS/System32/config");
  fs::create_directories(config);
  const Bytes hive = reg_test::HiveFromReg("[R\\Select]\n\n[R\\ControlSet001]\n");
  ASSERT_FALSE(hive.empty());
  hive_test::WriteFile(config + "/system", hive);

  // Someone else's link under the first name the view will choose.
  const std::string first = GuidName(random.data());
  const std::string second = GuidName(random.data() + 16);
  const Bytes victim_content = {'k', 'e', 'e', 'p'};
  hive_test::WriteFile(scratch.File("victim"), victim_content);
  ASSERT_EQ(symlink(scratch.File("victim").c_str(), (temp + "/" + first).c_str()), 0);

  const std::unique_ptr<HostVolumeDir> volume = HostVolumeDir::OpenVolume(scratch.File("vol"));
  const std::unique_ptr<rio_dir> windows(volume->OpenDir(u"WINDOWS"));
  const std::unique_ptr<WindowsRegistry> view(CreateWindowsRegistry(windows.get()));
  ASSERT_NE(view, nullptr);
  view->UseTemporarySystemHive();
  try {
    (void)view->System();
    ADD_FAILURE() << "the copy was made over an existing entry";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x1d019du);
    std::u16string message;
    error.GetMessage(message);
    EXPECT_EQ(message,
              u"Cannot create target file '" + std::u16string(first.begin(), first.end()) + u"'.");
  }
  EXPECT_EQ(hive_test::ReadFile(scratch.File("victim")), victim_content);
  struct stat status {};
  ASSERT_EQ(lstat((temp + "/" + first).c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));

  // The next opening draws a new name.
  ASSERT_NE(view->System(), nullptr);
  ASSERT_EQ(lstat((temp + "/" + second).c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(hive_test::ReadFile(temp + "/" + second), hive);
  SetSystemLocationsForTesting(saved);
}

}  // namespace
