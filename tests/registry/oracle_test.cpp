// A series of edits applied through the library and, as .reg text, by hivexregedit --merge to a copy
// of the same hive: in hives of minor version 3 and 5 whose edited key has an li, lf, lh or ri
// list. The lint checks the library's hive after every edit; at the end regfexport must accept it,
// python3-hivex must read all of it, and hivex's listings of the two hives must be equal.
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/registry/hive_test_support.h"
#include "tests/registry/reg_test_support.h"

namespace {

using hive_test::Bytes;
using hive_test::Quote;
using hive_test::RunCommand;

struct Edit {
  std::string what;
  std::function<bool(file_reg&)> apply;  // on the root handle
  std::string reg;                        // the same edit for hivexregedit --merge
};

std::string HexList(const Bytes& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

Edit CreateKey(const std::string& path) {
  const WString wide(path.begin(), path.end());
  return {"create " + path,
          [wide](file_reg& root) {
            std::unique_ptr<file_reg> key(root.CreateKey(wide));
            return key != nullptr;
          },
          "[\\" + path + "]\n"};
}

Edit SetValue(const std::string& key, const std::string& name, uint32_t type, const Bytes& data) {
  const WString wide_key(key.begin(), key.end());
  const WString wide_name(name.begin(), name.end());
  char type_text[16];
  std::snprintf(type_text, sizeof type_text, "%x", type);
  return {"set " + key + " " + name,
          [=](file_reg& root) {
            std::unique_ptr<file_reg> k(root.OpenKey(wide_key));
            const uint32_t count = static_cast<uint32_t>(data.size());
            return k != nullptr && k->SetValue(wide_name, data.data(), &count, type);
          },
          "[\\" + key + "]\n\"" + name + "\"=hex(" + type_text + "):" + HexList(data) + "\n"};
}

Edit DeleteValue(const std::string& key, const std::string& name) {
  const WString wide_key(key.begin(), key.end());
  const WString wide_name(name.begin(), name.end());
  return {"delete value " + key + " " + name,
          [=](file_reg& root) {
            std::unique_ptr<file_reg> k(root.OpenKey(wide_key));
            return k != nullptr && k->DeleteValue(wide_name);
          },
          "[\\" + key + "]\n\"" + name + "\"=-\n"};
}

Edit DeleteKey(const std::string& parent, const std::string& name) {
  const WString wide_parent(parent.begin(), parent.end());
  const WString wide_name(name.begin(), name.end());
  return {"delete key " + parent + "\\" + name,
          [=](file_reg& root) {
            std::unique_ptr<file_reg> k(root.OpenKey(wide_parent));
            return k != nullptr && k->DeleteKey(wide_name);
          },
          "[-\\" + parent + "\\" + name + "]\n"};
}

std::vector<Edit> EditSeries() {
  std::vector<Edit> edits = {
      CreateKey("Top"),
      CreateKey("Parent\\New2"),
      CreateKey("Parent\\Child001\\Deep3"),
      CreateKey("Parent\\Child001\\Deep3\\Deeper4"),
      CreateKey("Parent\\aaa"),
      CreateKey("Parent\\ZZZ"),
  };
  // Every standard type, then every size that changes how data is stored.
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
    edits.push_back(SetValue("Parent\\New2", "type" + std::to_string(type), type,
                             Pattern(type == 11 ? 8 : 4 + type, static_cast<uint8_t>(type))));
  }
  for (size_t size : {0, 4, 5, 12, 16344, 40000}) {
    edits.push_back(SetValue("Parent", "size" + std::to_string(size), 3, Pattern(size, 1)));
  }
  edits.push_back(SetValue("Parent\\Child001\\Deep3\\Deeper4", "", 1, Pattern(10, 3)));
  // Overwrites that grow, shrink, move in and out of big data and change the type.
  edits.push_back(SetValue("Parent", "size5", 3, Pattern(40000, 2)));
  edits.push_back(SetValue("Parent", "size40000", 3, Pattern(5, 2)));
  edits.push_back(SetValue("Parent", "size16344", 4, Pattern(4, 2)));
  edits.push_back(SetValue("Parent", "size12", 3, Pattern(16344, 2)));
  // hivex matches value names case-sensitively, so the overwrite spells the name as stored.
  edits.push_back(SetValue("Parent\\New2", "type1", 1, Pattern(30, 4)));
  edits.push_back(SetValue("Parent\\Child001\\Deep3\\Deeper4", "", 1, Pattern(2, 3)));
  edits.push_back(DeleteValue("Parent", "size0"));
  edits.push_back(DeleteValue("Parent\\New2", "type3"));
  edits.push_back(DeleteKey("Parent\\Child001\\Deep3", "Deeper4"));
  edits.push_back(DeleteKey("Parent", "Child003"));
  edits.push_back(DeleteKey("Parent", "aaa"));
  edits.push_back(CreateKey("Parent\\Child003"));
  return edits;
}

// The value bytes regfexport prints for each value of a listing, by value name.
std::map<std::string, Bytes> RegfValues(const std::string& listing) {
  std::map<std::string, Bytes> values;
  std::istringstream lines(listing);
  std::string line;
  std::string name;
  bool in_data = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Value: ", 0) == 0) {
      name = line.substr(line.find(' ', 7) + 1);
      values[name];
      in_data = false;
    } else if (line == "Data:") {
      in_data = true;
    } else if (line.empty()) {
      in_data = false;
    } else if (in_data && line.size() > 10 && line[8] == ':') {
      // "00000000: 01 02 .. 08  09 .. 10  text": the hex part is 49 columns after the offset.
      std::istringstream hex(line.substr(10, 49));
      std::string byte;
      while (hex >> byte) values[name].push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
  }
  return values;
}

// A big-data value is read back whole by both independent readers whatever its last segment
// holds, also when that is a few bytes.
TEST(OracleBigDataTest, EveryTailLengthReadsBackWhole) {
  std::vector<uint32_t> lengths;
  for (uint32_t length = 16340; length <= 16360; ++length) lengths.push_back(length);
  for (uint32_t length : {32680u, 32687u, 32688u, 32689u, 32692u, 32696u, 32697u, 32700u}) {
    lengths.push_back(length);
  }
  auto bytes = std::make_shared<Bytes>(hive_test::EmptyHive(5));
  {
    std::unique_ptr<file_reg> root = hive_test::OpenMemory(bytes);
    ASSERT_NE(root, nullptr);
    for (uint32_t length : lengths) {
      const Bytes data = Pattern(length, static_cast<uint8_t>(length));
      const std::string name = "b" + std::to_string(length);
      ASSERT_TRUE(root->SetBinary(WString(name.begin(), name.end()), data.data(), &length));
    }
    ASSERT_TRUE(root->Close());
  }
  ASSERT_EQ(hive_test::Lint(*bytes), "");
  const std::string hivex = reg_test::HivexListing(*bytes);
  const std::map<std::string, Bytes> regf = RegfValues(reg_test::RegfListing(*bytes));
  for (uint32_t length : lengths) {
    const std::string name = "b" + std::to_string(length);
    const Bytes data = Pattern(length, static_cast<uint8_t>(length));
    EXPECT_NE(hivex.find("\"" + name + "\"=hex(3):" + HexList(data) + "\n"), std::string::npos)
        << "hivex, " << length << " bytes";
    const auto found = regf.find(name);
    ASSERT_NE(found, regf.end()) << "regfexport, " << length << " bytes";
    EXPECT_EQ(found->second.size(), length) << "regfexport, " << length << " bytes";
    EXPECT_TRUE(found->second == data) << "regfexport, " << length << " bytes";
  }
}

class OracleTest : public ::testing::TestWithParam<std::tuple<uint32_t, const char*>> {};

TEST_P(OracleTest, EditsMatchHivexAndKeepTheHiveConsistent) {
  const uint32_t minor = std::get<0>(GetParam());
  const std::string kind = std::get<1>(GetParam());
  hive_test::ScratchDir dir;
  const Bytes start = hive_test::ListHive(kind, minor, "--children 6 --per-leaf 3");
  ASSERT_FALSE(start.empty());
  auto ours = std::make_shared<Bytes>(start);
  std::string reg = "Windows Registry Editor Version 5.00\n\n";
  for (const Edit& edit : EditSeries()) {
    {
      std::unique_ptr<file_reg> root = hive_test::OpenMemory(ours);
      ASSERT_NE(root, nullptr) << edit.what;
      ASSERT_TRUE(edit.apply(*root)) << edit.what;
      ASSERT_TRUE(root->Close()) << edit.what;
    }
    ASSERT_EQ(hive_test::Lint(*ours), "") << edit.what;
    reg += edit.reg + "\n";
  }
  const std::string our_file = dir.File("ours");
  const std::string their_file = dir.File("theirs");
  hive_test::WriteFile(our_file, *ours);
  // hivex cannot delete keys from li or ri lists; the list kind does not change the content, so
  // its edits go to the same tree held in an lh list.
  hive_test::WriteFile(their_file, hive_test::ListHive("lh", minor, "--children 6"));
  hive_test::WriteFile(dir.File("edits.reg"), Bytes(reg.begin(), reg.end()));
  int status = 0;
  RunCommand("hivexregedit --merge " + Quote(their_file) + " " + Quote(dir.File("edits.reg")),
             &status);
  ASSERT_EQ(status, 0);

  const std::string refused =
      RunCommand("regfexport " + Quote(our_file) + " 2>&1 >/dev/null | head -5", &status);
  EXPECT_EQ(refused, "") << "regfexport refuses the hive";
  const std::string strict =
      "import hivex,sys\n"
      "h=hivex.Hivex(sys.argv[1])\n"
      "def walk(n):\n"
      "  [h.value_value(v) for v in h.node_values(n)]\n"
      "  [walk(c) for c in h.node_children(n)]\n"
      "walk(h.root())\n";
  hive_test::WriteFile(dir.File("strict.py"), Bytes(strict.begin(), strict.end()));
  RunCommand(std::string(hive_test::SystemPython()) + " " + Quote(dir.File("strict.py")) + " " +
                 Quote(our_file) + " 2>&1",
             &status);
  EXPECT_EQ(status, 0) << "python3-hivex cannot read the hive";

  // Listings are long (40000-byte values); a mismatch is reported as a short diff.
  const std::string ours_reg = dir.File("ours.reg");
  const std::string theirs_reg = dir.File("theirs.reg");
  RunCommand("hivexregedit --export " + Quote(our_file) + " '\\' >" + Quote(ours_reg), &status);
  EXPECT_EQ(status, 0);
  RunCommand("hivexregedit --export " + Quote(their_file) + " '\\' >" + Quote(theirs_reg),
             &status);
  EXPECT_EQ(status, 0);
  const std::string diff = RunCommand("diff " + Quote(ours_reg) + " " + Quote(theirs_reg) +
                                      " | cut -c1-160 | head -20", &status);
  EXPECT_EQ(diff, "");
  RunCommand(Quote(hive_test::HivedumpPath()) + " " + Quote(our_file) + " | cmp -s - " +
                 Quote(ours_reg),
             &status);
  EXPECT_EQ(status, 0) << "hivedump differs from hivexregedit";
}

INSTANTIATE_TEST_SUITE_P(ListKinds, OracleTest,
                         ::testing::Combine(::testing::Values(3u, 5u),
                                            ::testing::Values("li", "lf", "lh", "ri")),
                         [](const auto& test_info) {
                           return "minor" + std::to_string(std::get<0>(test_info.param)) + "_" +
                                  std::get<1>(test_info.param);
                         });

}  // namespace
