// The defaults of the entry iterator, the_identifier's shared name blocks, the class check of
// identifiers and the reference counts of notifications.
#include "fileobj/dir_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fileobj/the_identifier.h"
#include "tests/fileobj/minimal_objects.h"

namespace {

using halvane_test::g_minimal_destroyed;
using halvane_test::MinimalIdentifier;
using halvane_test::MinimalIterator;
using halvane_test::MinimalNotification;

TEST(IteratorDefaults, AnIteratorWithOnlyThePureOperations) {
  MinimalIterator entry;
  EXPECT_EQ(entry.GetAllocatedSize(), entry.GetSize());
  EXPECT_EQ(entry.GetName2(), entry.GetName());
  EXPECT_EQ(entry.GetMode(), 0xFFFFFFFFu);
  EXPECT_EQ(entry.GetUid(), 0xFFFFFFFFu);
  EXPECT_EQ(entry.GetGid(), 0xFFFFFFFFu);
  EXPECT_EQ(entry.GetAttributes(), 0xFFFFFFFFu);
  EXPECT_EQ(entry.GetLinkCount(), 1u);
  EXPECT_EQ(entry.QueryExtra4(), 1u);
  EXPECT_EQ(entry.QueryExtra1(), 0u);
  EXPECT_EQ(entry.QueryExtra2(), 0u);
  EXPECT_EQ(entry.QueryExtra3(), 0u);
  EXPECT_EQ(entry.GetMTime(), 0u);
  EXPECT_EQ(entry.GetCTime(), 0u);
  EXPECT_EQ(entry.GetCreationTime(), 0u);
  EXPECT_EQ(entry.GetATime(), 0u);
  EXPECT_FALSE(entry.IsHidden());
  EXPECT_EQ(entry.GetDeviceMajor(), 0u);
  EXPECT_EQ(entry.GetDeviceMinor(), 0u);
  EXPECT_EQ(entry.GetInode(), 0u);
  EXPECT_EQ(entry.GetLinkTarget(), nullptr);
  EXPECT_TRUE(entry.good());
}

TEST(TheIdentifier, EmptyIdentifiersShareTheEmptyBlock) {
  the_identifier a(u"", nullptr, 0);
  the_identifier b(nullptr, nullptr, 0);
  the_identifier c(nullptr, "x", 0);  // no extra bytes either
  EXPECT_EQ(a.GetName(), b.GetName());
  EXPECT_EQ(a.GetName(), c.GetName());
  EXPECT_EQ(a.GetName()[0], u'\0');
  EXPECT_EQ(a.GetExtra(), nullptr);
  // Destroying them frees nothing: the sanitizer would report freeing memory that was never
  // allocated, and the next identifier still finds the block.
}

TEST(TheIdentifier, CopiesTheNameAndTheExtraBytes) {
  char16_t name[] = u"Datei";
  char extra[] = "datei";
  the_identifier id(name, extra, sizeof extra);
  name[0] = u'X';
  extra[0] = 'X';
  EXPECT_EQ(std::u16string(id.GetName()), u"Datei");
  ASSERT_NE(id.GetExtra(), nullptr);
  EXPECT_STREQ(static_cast<const char*>(id.GetExtra()), "datei");

  // A name alone, or extra bytes alone, is kept too.
  the_identifier name_only(u"n", nullptr, 0);
  EXPECT_EQ(name_only.GetExtra(), nullptr);
  EXPECT_EQ(std::u16string(name_only.GetName()), u"n");
  the_identifier extra_only(nullptr, "e", 2);
  EXPECT_EQ(extra_only.GetName()[0], u'\0');
  EXPECT_STREQ(static_cast<const char*>(extra_only.GetExtra()), "e");
}

// The block lives as long as its last holder: a copy outlives the original (the sanitizer reports a
// read of a freed block), and the last one frees it (the leak checker reports a block never freed).
TEST(TheIdentifier, CopiesAndClonesShareOneBlock) {
  auto original = std::make_unique<the_identifier>(u"shared", "shared", 7);
  std::unique_ptr<file_identifier> clone(original->Clone());
  ASSERT_NE(clone, nullptr);
  const the_identifier copy(*original);
  EXPECT_EQ(copy.GetName(), original->GetName());
  EXPECT_EQ(AsTheIdentifier(clone.get())->GetName(), original->GetName());
  original.reset();
  EXPECT_EQ(std::u16string(copy.GetName()), u"shared");
  clone.reset();
  EXPECT_STREQ(static_cast<const char*>(copy.GetExtra()), "shared");
}

TEST(TheIdentifier, CopiesOnSeveralThreads) {
  const the_identifier id(u"threads", "threads", 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&id] {
      for (int i = 0; i < 1000; ++i) {
        std::unique_ptr<file_identifier> clone(id.Clone());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::u16string(id.GetName()), u"threads");
}

// A directory that accepts only the_identifier objects can tell them from the host's.
TEST(TheIdentifier, ForeignIdentifiersAreRecognised) {
  const the_identifier own(u"a", "a", 2);
  const MinimalIdentifier foreign;
  EXPECT_EQ(AsTheIdentifier(&own), &own);
  EXPECT_EQ(AsTheIdentifier(&foreign), nullptr);
  EXPECT_EQ(AsTheIdentifier(nullptr), nullptr);
}

TEST(Notification, LivesWhileAnyHolderKeepsAReference) {
  const int destroyed = g_minimal_destroyed;
  auto* callback = new MinimalNotification();
  callback->AddRef();   // as a directory that accepts it
  callback->Release();  // its creator lets go
  callback->OnChange(nullptr);
  EXPECT_EQ(callback->changes, 1);
  EXPECT_EQ(g_minimal_destroyed, destroyed);
  callback->Release();  // the directory drops it
  EXPECT_EQ(g_minimal_destroyed, destroyed + 1);
}

}  // namespace
