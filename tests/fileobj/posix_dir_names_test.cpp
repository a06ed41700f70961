// A file whose name holds a byte that the code page cannot decode. A program of its own: the name
// converter follows the locale in force when it is first opened, so each case runs in a child that
// picks its locale before anything in this process has converted a name.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/child_process.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::RunInChild;

// Lists the folder's one entry, checks the name it reports and reopens the file by that name or by
// the entry's identifier. Returns a report ("" for success).
std::string ListAndReopen(const std::string& folder, bool by_name) {
  posix_dir dir(folder);
  std::unique_ptr<i_dir::iterator> it(dir.Enumerate());
  if (!it || it->failed()) return "no entry";
  const std::u16string name = it->GetName();
  if (name != u"caf\uF8E9") return "listed as " + halvane_test::Utf8(name);
  std::unique_ptr<file_identifier> id(it->GetIdentifier());
  std::unique_ptr<ri_file> file(by_name ? dir.OpenFile(name.c_str(), true)
                                        : dir.OpenFile(id.get(), true));
  if (!file) return "reopen failed: " + std::to_string(dir.GetError().Code());
  char buffer[5];
  ReadExact(*file, buffer, 5);
  return std::string(buffer, 5) == "bytes" ? std::string() : std::string("wrong content");
}

std::string InLocale(const char* locale, const std::string& folder, bool by_name) {
  return RunInChild([&] {
    if (setlocale(LC_ALL, locale) == nullptr) return std::string("no locale ") + locale;
    return ListAndReopen(folder, by_name);
  });
}

TEST(PosixDirNames, UndecodableByteSurvivesListingAndReopening) {
  halvane_test::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_TRUE(halvane_test::WriteWholeFile(scratch / "caf\xE9", "bytes"));

  EXPECT_EQ(InLocale("C", scratch.path(), true), "");
  EXPECT_EQ(InLocale("C.UTF-8", scratch.path(), false), "");
  // Under UTF-8 the marked byte goes back as the code point's own three bytes, so only the
  // identifier, which carries the entry's bytes, finds the file.
  EXPECT_EQ(InLocale("C.UTF-8", scratch.path(), true),
            "reopen failed: " + std::to_string(FileErrNotFound));
}

}  // namespace
