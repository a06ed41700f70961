// The attribute paths of "BKUP" and "RSTR" are built like every other child path of a posix_dir,
// through the locale's code page, so an entry whose name is not ASCII keeps its attributes. Run in
// a child process in a UTF-8 locale: the name converter is opened once per process.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "fileobj/posix_backup.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/backup_fakes.h"
#include "tests/fileobj/child_process.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"
#include "tests/fileobj/xattr_test_support.h"

namespace {

using halvane_test::DumpXAttrs;
using halvane_test::ScratchDir;

// "grün" in UTF-8 on the disk and in UTF-16 for the requests.
constexpr char kName[] = "gr\xC3\xBCn";
constexpr char16_t kWideName[] = u"gr\u00FCn";

TEST(PosixBackupLocale, NonAsciiNamesKeepTheirAttributes) {
  ScratchDir from;
  ScratchDir to;
  ASSERT_FALSE(from.path().empty());
  HALVANE_REQUIRE_USER_XATTRS(from.path());
  ASSERT_TRUE(halvane_test::WriteWholeFile(from / kName, "x"));
  ASSERT_TRUE(halvane_test::SetXAttr(from / kName, "user.a", "abc"));

  const std::string report = halvane_test::RunInChild([&]() -> std::string {
    if (setlocale(LC_ALL, "C.UTF-8") == nullptr) return "locale C.UTF-8 missing";
    halvane_test::InstallFileCatalogTexts();
    posix_dir from_dir(from.path());
    halvane_test::MemoryBackupWriter writer;
    RequestBackup backup;
    backup.writer = &writer;
    backup.name = kWideName;
    PosixDirBackupRequest(from_dir, &backup.header);
    if (from_dir.failed()) return "backup: " + halvane_test::MessageOf(from_dir.GetError());
    const halvane_test::WrittenStream* attributes = writer.Find(BackupStreamXAttrs);
    if (attributes == nullptr || attributes->bytes.size() != 20) {
      return "stream 7 lacks the attribute record";
    }

    posix_dir to_dir(to.path());
    halvane_test::MemorySource source;
    for (const auto& stream : writer.streams()) {
      source.Add(static_cast<uint8_t>(stream.type), stream.bytes);
    }
    RequestRestore restore;
    restore.source = &source;
    restore.name = kWideName;
    PosixDirBackupRequest(to_dir, &restore.header);
    if (to_dir.failed()) return "restore: " + halvane_test::MessageOf(to_dir.GetError());
    return "";
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(DumpXAttrs(to.path(), kName), "user.a=0x616263\n");
}

}  // namespace
