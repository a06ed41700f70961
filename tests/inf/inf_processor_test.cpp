// The engine object: construction, locations, listeners, the parser filter over the registered INF
// filters, and which directories count as forcing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fileobj/current_dir.h"
#include "fileobj/dir.h"
#include "framework/trace.h"
#include "inf/inf_processor_impl.h"
#include "tests/framework/vtable_slot.h"
#include "tests/inf/inf_test_support.h"

namespace {

using halvane_test::Location;
using halvane_test::Options;

// Exercises the engine object through its public calls and through the debug text it traces.
// RecordLine appends each debug line to the shared g_lines, which the fixture empties in SetUp and
// several tests empty again just before the step they check. Tests open scratch folders as
// separate directory objects, hand them to the engine and then query its own handles, so identity
// by directory is kept apart from identity by pointer. The slot test needs no engine and checks
// only the interface's virtual layout.
std::vector<std::string> g_lines;

// Other levels are dropped, so the exact list comparisons below see debug text alone.
void RecordLine(Common::EventLevel level, uint32_t, uint32_t, const char16_t* text) {
  if (level == Common::EventLevelDebug) g_lines.push_back(halvane_test::Narrow(text));
}

class InfProcessorTest : public ::testing::Test {
 protected:
  // engine_ is a member and so is built before this runs; clearing last leaves each test with an
  // empty list.
  void SetUp() override {
    RegisterTraceSink(&RecordLine, nullptr, nullptr);
    SetTraceLevel(Common::EventLevelDebug);
    g_lines.clear();
  }
  // engine_ is destroyed after this, so its destructor runs with the default trace level back in
  // force.
  void TearDown() override { SetTraceLevel(kDefaultTraceLevel); }

  // Counts whole-line matches; each comparison adds 0 or 1.
  size_t CountLines(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : g_lines) count += line == text;
    return count;
  }

  // Declared before engine_ and so destroyed after it: the scratch tree outlives the handles the
  // engine holds.
  halvane_test::ScratchTree tree_;
  InfProcessorImpl engine_{PlatformX86};
  Options forcing_{true, false};
  Options recursive_{false, true};
};

TEST(InfProcessorSlots, OperationsKeepTheirOrder) {
  using halvane_test::VirtualSlot;
  using P = Drovan::InfProcessor;
  // Slots 0 and 1 are the two destructor entries.
  EXPECT_EQ(VirtualSlot(&P::AddFilter), 2u);
  // The numbers follow declaration order. A new virtual placed before RemoveFilter would move it
  // to slot 4 and shift every later entry too.
  EXPECT_EQ(VirtualSlot(&P::RemoveFilter), 3u);
  EXPECT_EQ(VirtualSlot(&P::AddLocation), 4u);
  EXPECT_EQ(VirtualSlot(&P::RemoveLocation), 5u);
  EXPECT_EQ(VirtualSlot(&P::AddProgressListener), 6u);
  EXPECT_EQ(VirtualSlot(&P::RemoveProgressListener), 7u);
  EXPECT_EQ(VirtualSlot(&P::SetLocationCallback), 8u);
  EXPECT_EQ(VirtualSlot(&P::InstallDrivers), 9u);
}

TEST_F(InfProcessorTest, ConstructionAndDestructionAreTraced) {
  // The value 7 has no named platform here: it is still stored as 7, but like PlatformNone it
  // yields an empty pattern.
  const struct {
    Platform platform;
    const char* pattern;
  } cases[] = {
      {PlatformX86, "[.NT[x86]]"},
      {PlatformIa64, "[.NT[ia64]"},
      {PlatformX64, "[.NT[amd64]]"},
      {PlatformNone, ""},
      {static_cast<Platform>(7), ""},
  };
  for (const auto& c : cases) {
    g_lines.clear();
    {
      // The inner block ends the engine's life before the lines are compared, so the destructor's
      // two lines are included.
      InfProcessorImpl engine(c.platform);
      EXPECT_EQ(engine.Target().platform, static_cast<uint32_t>(c.platform));
      EXPECT_EQ(engine.Target().major, 0u);
      EXPECT_EQ(engine.Target().minor, 0u);
      EXPECT_EQ(engine.Target().decoration_pattern, c.pattern);
    }
    const std::vector<std::string> expected = {std::string("Selected platform ") + c.pattern,
                                               "Clear cached search directories.",
                                               "Delete inf processor."};
    EXPECT_EQ(g_lines, expected) << c.pattern;
  }
  EXPECT_NE(CreateInfProcessor(PlatformX86), nullptr);
}

TEST_F(InfProcessorTest, TheSameDirectoryIsOneLocation) {
  Location first = tree_.Open("drivers");
  Location second = tree_.Open("drivers/");
  // Both spellings give the same path, since Path() strips the trailing slash, yet the objects
  // differ; a pointer comparison would miss the duplicate.
  ASSERT_NE(first.get(), second.get());

  EXPECT_TRUE(engine_.AddLocation(first.get(), &forcing_));
  g_lines.clear();
  // A duplicate still returns true; only the size and the traced line show that nothing was added.
  EXPECT_TRUE(engine_.AddLocation(second.get(), &recursive_));
  EXPECT_EQ(engine_.Locations().size(), 1u);
  EXPECT_EQ(g_lines, std::vector<std::string>{"Install: Such a location '" + tree_.Path("drivers") +
                                              "/' allready added"});
  // The first call's options stay in force; the engine holds its own handle.
  ri_dir* held = engine_.Locations().front();
  EXPECT_NE(held, first.get());
  // recursive_ answers false to IsForcing, so this would fail had the second call replaced the
  // options.
  EXPECT_TRUE(engine_.IsForcingLocation(held));

  // One removal, through a third object, takes the location away: there is no count.
  Location third = tree_.Open("drivers");
  EXPECT_TRUE(engine_.RemoveLocation(third.get()));
  EXPECT_TRUE(engine_.Locations().empty());
  EXPECT_FALSE(engine_.RemoveLocation(first.get()));
  EXPECT_FALSE(engine_.RemoveLocation(nullptr));
  EXPECT_FALSE(engine_.AddLocation(nullptr, &forcing_));
}

TEST_F(InfProcessorTest, ASubdirectoryIsALocationOfItsOwn) {
  Location outer = tree_.Open("drivers");
  Location inner = tree_.Open("drivers/net");
  EXPECT_TRUE(engine_.AddLocation(outer.get(), nullptr));
  EXPECT_TRUE(engine_.AddLocation(inner.get(), nullptr));
  EXPECT_EQ(engine_.Locations().size(), 2u);
  EXPECT_EQ(CountLines("Install: Such a location '" + tree_.Path("drivers/net") +
                       "/' allready added"),
            0u);

  // Removing the inner one leaves the outer one in place, and the other way round.
  EXPECT_TRUE(engine_.RemoveLocation(inner.get()));
  // Fatal on a wrong size, because front() on an empty list is undefined.
  ASSERT_EQ(engine_.Locations().size(), 1u);
  EXPECT_EQ(engine_.Locations().front()->Compare(outer.get()), 0u);
}

TEST_F(InfProcessorTest, ForcingComesFromTheOptionsOfAnEnclosingLocation) {
  Location forced = tree_.Open("forced");
  Location plain = tree_.Open("plain");
  Location bare = tree_.Open("bare");
  ASSERT_TRUE(engine_.AddLocation(forced.get(), &forcing_));
  ASSERT_TRUE(engine_.AddLocation(plain.get(), &recursive_));
  ASSERT_TRUE(engine_.AddLocation(bare.get(), nullptr));

  const struct {
    const char* path;
    bool forcing;
  } cases[] = {
      {"forced/sub", true},       {"forced/sub/deeper", true}, {"plain/sub", false},
      {"bare/sub", false},        {"elsewhere", false},
      // Another object for the forcing location itself is neither its handle nor inside it.
      {"forced", false},
  };
  // Each directory is opened afresh, so "forced" is false here, while the engine's own handle for
  // that folder is true in the loop below.
  for (const auto& c : cases) {
    Location dir = tree_.Open(c.path);
    EXPECT_EQ(engine_.IsForcingLocation(dir.get()), c.forcing) << c.path;
  }
  for (ri_dir* held : engine_.Locations()) {
    EXPECT_EQ(engine_.IsForcingLocation(held), held->Compare(forced.get()) == 0);
  }
  EXPECT_FALSE(engine_.IsForcingLocation(nullptr));
}

// A listener that counts nothing; only its address matters.
class Listener : public Drovan::OperationsProgress {
 public:
  void OnInfFile(const char16_t*) override {}
  void OnOperation(const char16_t*) override {}
  void OnProgress(uint32_t, uint32_t) override {}
  void OnDeviceInstall(const Drovan::HwIdRank&, const char16_t*, const char16_t*) override {}
  void OnDeviceResult(const Drovan::HwIdRank&, const Common::Error&) override {}
};

TEST_F(InfProcessorTest, ListenersAreSubscribedOnce) {
  Listener listener;
  EXPECT_FALSE(engine_.AddProgressListener(nullptr));
  EXPECT_TRUE(engine_.AddProgressListener(&listener));
  EXPECT_FALSE(engine_.AddProgressListener(&listener));
  // After removal the same address is accepted again, so the refusal above depends on current
  // subscription, not on past use.
  engine_.RemoveProgressListener(&listener);
  EXPECT_TRUE(engine_.AddProgressListener(&listener));
}

}  // namespace
