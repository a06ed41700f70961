// The hivedump tool over hives that a reader must survive.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/registry/hive_test_support.h"

namespace {

using hive_test::Bytes;

TEST(HivedumpTest, ATreeDeeperThanWindowsMakesThemIsReportedNotFollowed) {
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
  {
    const std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes);
    ASSERT_NE(root, nullptr);
    WString path = u"k";
    for (int i = 1; i < 20000; ++i) path += u"\\k";
    ASSERT_NE(std::unique_ptr<file_reg>(root->CreateKey(path)), nullptr);
    ASSERT_TRUE(root->Close());
  }
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("deep"), *bytes);
  int status = 0;
  const std::string errors =
      hive_test::RunCommand(hive_test::Quote(hive_test::HivedumpPath()) + " " +
                                hive_test::Quote(dir.File("deep")) + " 2>&1 >/dev/null",
                            &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("subkeys deeper than 512 levels are not listed"), std::string::npos)
      << errors;
}

}  // namespace
