// Texts read from hive values stay inside the value's stored length.
#include "registry/registry_text.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/registry/reg_test_support.h"

namespace {

// Checks that strings and lists are read within a value's stored bytes, even without a terminator,
// and that built lists end correctly. The fixture stores the sample values in the root key of a
// memory hive, and the reading tests fetch them through key_. The building test needs no hive.
class RegistryTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = std::make_shared<reg_test::Bytes>(
        reg_test::HiveFromReg("[R]\n"
                              "\"plain\"=\"abc\"\n"
                              "\"unterminated\"=hex(1):41,00,42,00\n"
                              "\"odd\"=hex(1):41,00,42\n"
                              "\"list\"=hex(7):61,00,00,00,62,00,00,00,00,00,63,00,00,00,00,00\n"
                              "\"open-list\"=hex(7):61,00,00,00,62,00\n"
                              "\"empty\"=hex(1):\n"
                              "\"dword\"=dword:00000041\n"));
    ASSERT_FALSE(bytes->empty());
    root_ = reg_test::OpenMemoryKey(bytes);
    ASSERT_TRUE(root_);
    key_ = std::make_unique<RegistryKeyLinuxImpl>(root_.Get());
  }

  Processor::AutoRef<Processor::RegKey> root_;
  std::unique_ptr<RegistryKey> key_;
};

TEST_F(RegistryTextTest, TextEndsAtItsNulOrAtTheStoredLength) {
  struct Case {
    const char16_t* name;
    std::u16string text;
  } cases[] = {
      {u"plain", u"abc"}, {u"unterminated", u"AB"}, {u"empty", u""},
      {u"list", u"a"},    {u"dword", u"A"},
  };
  for (const Case& c : cases) {
    // Starts with junk so that text left over from before the call would show, notably for the
    // empty value.
    std::u16string text = u"junk";
    RegistryValueType type;
    // The value's type does not matter: the dword 0x41 is stored as 41 00 00 00 and reads as "A"
    // up to its NUL.
    EXPECT_TRUE(ReadRegistryText(*key_, c.name, &type, text));
    EXPECT_EQ(text, c.text);
  }
  std::u16string text = u"junk";
  RegistryValueType type;
  EXPECT_FALSE(ReadRegistryText(*key_, u"missing", &type, text));
  // A failed read clears the output as well.
  EXPECT_TRUE(text.empty());
}

TEST_F(RegistryTextTest, ListEndsAtTheFirstEmptyStringOrAtTheStoredLength) {
  std::vector<std::u16string> list;
  RegistryValueType type;
  // The empty string after "b" ends the list, so the stored "c" behind it is not returned.
  ASSERT_TRUE(ReadRegistryList(*key_, u"list", &type, list));
  EXPECT_EQ(type, RegistryValueMultiString);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_TRUE(ReadRegistryList(*key_, u"open-list", &type, list));
  EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b"}));
  // A plain string reads as a list of one.
  ASSERT_TRUE(ReadRegistryList(*key_, u"plain", &type, list));
  EXPECT_EQ(list, (std::vector<std::u16string>{u"abc"}));
  EXPECT_FALSE(ReadRegistryList(*key_, u"missing", &type, list));
  EXPECT_TRUE(list.empty());
}

TEST(BuildRegistryListTest, DropsEmptyStringsAndEndsWithTwoNuls) {
  // The units are a, NUL, b, c, NUL, NUL, six in all.
  EXPECT_EQ(BuildRegistryList({u"a", u"", u"bc"}), std::u16string(u"a\0bc\0\0", 6));
  // Without entries only the closing NUL remains.
  EXPECT_EQ(BuildRegistryList({}), std::u16string(1, u'\0'));
}

}  // namespace
