// The catalog rule of error records: a text inside the loaded message catalog is referenced, any
// other text is copied. The catalog range is process-wide one-shot state, so these tests live in a
// program of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/error.h"
#include "framework/error_record.h"
#include "framework/message_catalog.h"
#include "message_ids.h"

namespace {

using Common::Error;

constexpr uint32_t kFileNotFound = MessageId::kFileDoesNotExist;  // a UTF-16 text
constexpr uint32_t kEightBitOne = MessageId::kPluralRuleNumber;   // the 8-bit text "1"

// A catalog block of our own, used when the program did not load the real catalog: the UTF-16
// entry at its start, the 8-bit one behind it, and a text right after the block's end.
struct FakeCatalog {
  char16_t block[40] = u"The specified file does not exist.";
  char eight_bit[2] = "1";
  char16_t after_end[8] = u"outside";
};
FakeCatalog g_fake;

// Returns whether the fake block is the one in use.
bool EnsureCatalog() {
  static const bool fake = [] {
    if (CatalogText(kFileNotFound) != nullptr) return false;
    MessageCatalog[kFileNotFound] = g_fake.block;
    MessageCatalog[kEightBitOne] = g_fake.eight_bit;
    PublishMessageCatalogRange(&g_fake, g_fake.after_end);
    return true;
  }();
  return fake;
}

std::u16string MessageOf(const Error& error) {
  std::u16string out;
  error.GetMessage(out);
  return out;
}

uintptr_t MessageSlot(const Error& error) {
  return reinterpret_cast<const Common::ErrorTextRecord*>(error.Record())->message;
}

TEST(ErrorCatalogTest, CatalogTextIsReferencedAndAnyOtherCopied) {
  EnsureCatalog();
  const char16_t* entry = CatalogText(kFileNotFound);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::u16string(entry), u"The specified file does not exist.");

  const Error referenced(1, 0x40003, entry);
  EXPECT_EQ(referenced.Record()->size, sizeof(Common::ErrorTextRecord));
  EXPECT_EQ(MessageSlot(referenced), reinterpret_cast<uintptr_t>(entry));
  EXPECT_EQ(MessageOf(referenced), u"The specified file does not exist.");

  const std::u16string copy(entry);
  const Error copied(1, 0x40003, copy.c_str());
  EXPECT_EQ(copied.Record()->size,
            sizeof(Common::ErrorTextRecord) + (copy.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(MessageSlot(copied), sizeof(Common::ErrorTextRecord));
  EXPECT_EQ(MessageOf(copied), MessageOf(referenced));

  // A clone copies the address along with the header.
  Error shared = referenced;
  shared.SetCause(Error(1, 2));
  ASSERT_NE(shared.Record(), referenced.Record());
  EXPECT_EQ(MessageSlot(shared), reinterpret_cast<uintptr_t>(entry));
  EXPECT_EQ(MessageOf(shared), u"The specified file does not exist.");
}

TEST(ErrorCatalogTest, EightBitAndTokenTextsFollowTheRule) {
  EnsureCatalog();
  const char* one = static_cast<const char*>(MessageCatalog[kEightBitOne]);
  ASSERT_NE(one, nullptr);
  const Error eight_bit(1, 5, one);
  EXPECT_EQ(eight_bit.Record()->size, sizeof(Common::ErrorTextRecord));
  EXPECT_EQ(MessageOf(eight_bit), u"1");

  const char16_t* entry = CatalogText(kFileNotFound);
  const Error both(1, 6, entry, entry);
  EXPECT_EQ(both.Record()->size, sizeof(Common::ErrorTokenRecord));
  EXPECT_EQ(std::u16string(both.GetWideField("token")), entry);

  const Error token_copied(1, 6, entry, u"libresource.so");
  EXPECT_EQ(token_copied.Record()->size,
            sizeof(Common::ErrorTokenRecord) + sizeof(u"libresource.so"));
  EXPECT_EQ(MessageOf(token_copied), entry);
  EXPECT_EQ(std::u16string(token_copied.GetWideField("token")), u"libresource.so");
}

TEST(ErrorCatalogTest, RangeIsHalfOpen) {
  if (!EnsureCatalog()) GTEST_SKIP() << "the real catalog is loaded";
  EXPECT_TRUE(IsCatalogText(&g_fake));
  EXPECT_FALSE(IsCatalogText(g_fake.after_end));
  const Error e(1, 7, g_fake.after_end);
  EXPECT_EQ(e.Record()->size, sizeof(Common::ErrorTextRecord) + sizeof g_fake.after_end);
  EXPECT_EQ(MessageOf(e), u"outside");
}

}  // namespace
