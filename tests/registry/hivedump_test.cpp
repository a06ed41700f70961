// The hivedump tool over hives that a reader must survive.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "registry/hive/hive.h"
#include "registry/hive/key_cell.h"
#include "registry/hive/subkey_index.h"
#include "tests/registry/hive_test_support.h"
#include "tests/test_support.h"

namespace {

using hive_test::Bytes;
using hive_test::Quote;

// The status is -1 when the tool could not be started or did not exit normally, so a crash cannot
// pass for one of the expected codes.
struct ToolRun {
  int status = 0;
  std::string out;
  std::string err;
};

// The arguments go into the shell command as they are: callers quote paths themselves and may add
// redirections. Standard error goes through a scratch file because RunCommand captures standard
// output alone.
ToolRun Hivedump(const std::string& args) {
  hive_test::ScratchDir dir;
  ToolRun run;
  run.out = hive_test::RunCommand(Quote(hive_test::HivedumpPath()) + " " + args + " 2>" +
                                      Quote(dir.File("err")),
                                  &run.status);
  const Bytes err = hive_test::ReadFile(dir.File("err"));
  run.err.assign(err.begin(), err.end());
  return run;
}

// Every way a file fails to be a hive that can be listed has its own message, which names the file,
// and a non-zero status; so has a listing that cannot be written.
TEST(HivedumpTest, SaysWhyAFileCannotBeListed) {
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("empty"), Bytes());
  Bytes random(8192);
  // A fixed formula gives the same bytes in each run. The size is two whole pages, so the file
  // passes the checks on size and is refused for its content.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  hive_test::WriteFile(dir.File("random"), random);
  Bytes dirty = hive_test::EmptyHive(3);
  // The second sequence number is made one more than the first. The checksum is then renewed, or
  // the tool would report a bad checksum instead of a dirty hive.
  hive_test::PutLe32(dirty, 0x08, hive_test::Le32(dirty, 0x04) + 1);
  hive_test::PutLe32(dirty, 0x1FC, registry::Hive::HiveChecksum(dirty.data()));
  hive_test::WriteFile(dir.File("dirty"), dirty);
  Bytes bad_sum = hive_test::EmptyHive(3);
  bad_sum[0x1FC] ^= 1;
  hive_test::WriteFile(dir.File("bad sum"), bad_sum);
  Bytes ragged = hive_test::EmptyHive(3);
  ragged.push_back(0);
  hive_test::WriteFile(dir.File("ragged"), ragged);
  hive_test::WriteFile(dir.File("good"), hive_test::EmptyHive(3));
  // Each file has one fault that its message must name. The last case lists a good hive into
  // /dev/full, where writes fail for lack of space, and expects status 3 rather than the 2 of a
  // file that cannot be read.
  const struct {
    std::string args;
    std::string named;  // the file the message names
    std::string says;
    int status;
  } cases[] = {
      {Quote(dir.File("missing")), dir.File("missing"), "No such file or directory", 2},
      {Quote(dir.path()), dir.path(), "is a directory", 2},
      {Quote(dir.File("empty")), dir.File("empty"), "too short", 2},
      {Quote(dir.File("random")), dir.File("random"), "not a hive", 2},
      {Quote(dir.File("ragged")), dir.File("ragged"), "whole number of 4096-byte pages", 2},
      {Quote(dir.File("dirty")), dir.File("dirty"), "dirty hive", 2},
      {Quote(dir.File("bad sum")), dir.File("bad sum"), "bad base block checksum", 2},
      {Quote(dir.File("good")) + " >/dev/full", dir.File("good"), "cannot write the listing", 3},
  };
  for (const auto& c : cases) {
    const ToolRun run = Hivedump(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    // A search backwards from position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(run.err.rfind("hivedump: " + c.named + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  const ToolRun good = Hivedump(Quote(dir.File("good")));
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  // A hive with nothing but a root still gives the header line and one section for the root, each
  // followed by a blank line.
  EXPECT_EQ(good.out, "Windows Registry Editor Version 5.00\n\n[\\]\n\n");
}

TEST(HivedumpTest, AnswersHelpAndRefusesOtherArguments) {
  const ToolRun help = Hivedump("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: hivedump HIVE\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  // No argument, two arguments, and one that is empty: the last must be refused as wrong usage,
  // not tried as a file name.
  for (const char* args : {"", "a b", "''"}) {
    const ToolRun wrong = Hivedump(args);
    EXPECT_EQ(wrong.status, 2) << args;
    EXPECT_EQ(wrong.err.rfind("usage: hivedump HIVE\n", 0), 0u) << wrong.err;
  }
}

TEST(HivedumpTest, ADirtyHiveOfTheCorpusIsRefusedAsDirty) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string path = corpus + "/hives/NewDirtyHive1__NewDirtyHive";
  const ToolRun run = Hivedump(Quote(path));
  EXPECT_EQ(run.status, 2);
  // The message is compared whole, so changing its wording in the tool means changing it here.
  EXPECT_EQ(run.err, "hivedump: " + path + ": dirty hive (sequence numbers differ; its log was "
                     "not applied)\n");
}

TEST(HivedumpTest, ATreeDeeperThanWindowsMakesThemIsReportedNotFollowed) {
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
  {
    const std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes);
    ASSERT_NE(root, nullptr);
    WString path = u"k";
    // The path already holds one key, so counting from 1 gives 512 levels in all.
    for (int i = 1; i < 512; ++i) path += u"\\k";
    const std::unique_ptr<file_reg> deepest(root->CreateKey(path));
    ASSERT_NE(deepest, nullptr);
    // The key handles create nothing deeper; another writer could.
    uint64_t key = deepest->key_offset();
    // Each round makes a key cell that names its parent, links it into the parent's subkey list,
    // then goes on from the child. Without the link the tool would not find the child from above.
    // The chain ends up 20512 levels deep.
    for (int i = 0; i < 20000; ++i) {
      const uint64_t child = registry::CreateKeyCell(*registry::HiveOf(*root), key, u"k");
      ASSERT_NE(child, 0u);
      ASSERT_EQ(registry::AddSubkey(*registry::HiveOf(*root), key, u"k", child), registry::AddStatus::kAdded);
      key = child;
    }
    // The new cells are pending in memory until here; the shared byte vector holds the deep tree
    // once Close has returned.
    ASSERT_TRUE(root->Close());
  }
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("deep"), *bytes);
  int status = 0;
  // The order of the redirections matters: standard error is first sent to the pipe, then standard
  // output is dropped, so the messages alone are captured.
  const std::string errors =
      hive_test::RunCommand(hive_test::Quote(hive_test::HivedumpPath()) + " " +
                                hive_test::Quote(dir.File("deep")) + " 2>&1 >/dev/null",
                            &status);
  // Status 1 sets a listing with parts left out apart from a refused file, which gives 2.
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("subkeys deeper than 512 levels are not listed"), std::string::npos)
      << errors;
}

}  // namespace
