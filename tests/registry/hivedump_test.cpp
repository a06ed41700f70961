// The hivedump tool over hives that a reader must survive.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "registry/key_cell.h"
#include "registry/subkey_index.h"
#include "tests/registry/hive_test_support.h"

namespace {

using hive_test::Bytes;

TEST(HivedumpTest, ATreeDeeperThanWindowsMakesThemIsReportedNotFollowed) {
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(3));
  {
    const std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes);
    ASSERT_NE(root, nullptr);
    WString path = u"k";
    for (int i = 1; i < 512; ++i) path += u"\\k";
    const std::unique_ptr<file_reg> deepest(root->CreateKey(path));
    ASSERT_NE(deepest, nullptr);
    // The key handles create nothing deeper; another writer could.
    uint64_t key = deepest->key_offset();
    for (int i = 0; i < 20000; ++i) {
      const uint64_t child = registry::CreateKeyCell(*root->hive(), key, u"k");
      ASSERT_NE(child, 0u);
      ASSERT_EQ(registry::AddSubkey(*root->hive(), key, u"k", child), registry::AddStatus::kAdded);
      key = child;
    }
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
