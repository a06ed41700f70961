// The check of names from outside: what it takes as one plain name and as a plain relative path,
// alone and for a target directory that splits names at a unit of its own.
#include "fileobj/outside_names.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fileobj/minimal_objects.h"

namespace {

// A directory that also splits names at '|'.
class BarDir : public halvane_test::MinimalRiDir {
 public:
  bool IsSeparator(char16_t c) override { return c == u'|' || MinimalRiDir::IsSeparator(c); }
};

struct Case {
  std::u16string text;
  bool plain;             // alone
  bool plain_for_target;  // for a BarDir
};

std::string Shown(const std::u16string& text) {
  std::string shown;
  for (char16_t c : text) shown += c == 0 ? '0' : static_cast<char>(c);
  return shown;
}

TEST(OutsideNamesTest, PlainNamesAreExactlyOneComponent) {
  const Case cases[] = {
      {u"a.inf", true, true},
      {u"...", true, true},
      {u".a", true, true},
      {u"1:x", true, true},
      {u"C", true, true},
      {u"", false, false},
      {u".", false, false},
      {u"..", false, false},
      {u"a/b", false, false},
      {u"a\\b", false, false},
      {u"C:x", false, false},
      {u"z:", false, false},
      {std::u16string(u"a\0b", 3), false, false},
      {u"a|b", true, false},
  };
  BarDir target;
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.text));
    EXPECT_EQ(IsPlainName(c.text.data(), c.text.size()), c.plain);
    if (c.text.find(u'\0') == std::u16string::npos) {
      EXPECT_EQ(IsPlainName(c.text.c_str()), c.plain);
      EXPECT_EQ(IsPlainName(c.text.c_str(), target), c.plain_for_target);
    }
  }
  EXPECT_FALSE(IsPlainName(nullptr));
  EXPECT_FALSE(IsPlainName(nullptr, target));
  EXPECT_TRUE(IsPlainName(u"ab:", 2));  // only the units given count
}

TEST(OutsideNamesTest, PlainRelativePathsHaveOnlyPlainComponents) {
  const Case cases[] = {
      {u"a", true, true},        {u"a/b\\c", true, true},
      {u"a|b", true, true},      {u"", false, false},
      {u"/a", false, false},     {u"\\a", false, false},
      {u"a/", false, false},     {u"a//b", false, false},
      {u"a/../b", false, false}, {u"a/./b", false, false},
      {u"a/C:/b", false, false}, {u"C:a", false, false},
      {u"a|..", true, false},    {u"a||b", true, false},
      {u"|a", true, false},      {std::u16string(u"a\0/..", 5), false, false},
  };
  BarDir target;
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.text));
    EXPECT_EQ(IsPlainRelativePath(c.text.data(), c.text.size(), target), c.plain_for_target);
    if (c.text.find(u'\0') == std::u16string::npos) {
      EXPECT_EQ(IsPlainRelativePath(c.text.c_str()), c.plain);
    }
  }
  EXPECT_FALSE(IsPlainRelativePath(nullptr));
  EXPECT_FALSE(IsPlainRelativePath(nullptr, 0, target));
}

}  // namespace
