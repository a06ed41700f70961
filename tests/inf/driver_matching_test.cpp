// Matching small INF texts against devices: ranks, decorated sections per platform and version,
// DriverVer and forcing ties, and the trial order.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inf/inf_processor_impl.h"
#include "tests/inf/inf_test_support.h"

namespace {

using halvane_test::Location;
using halvane_test::Narrow;
using halvane_test::Options;
using halvane_test::ParseText;
using Context = SearchContext;

// One engine for a platform and target version, with a device of three IDs.
class MatchTest : public ::testing::Test {
 protected:
  void Use(Platform platform, uint32_t major, uint32_t minor) {
    engine_ = std::make_unique<InfProcessorImpl>(platform);
    engine_->Target().major = major;
    engine_->Target().minor = minor;
    context_ = Context();
    context_.device = devices_.begin();
  }

  Inf* Parse(const std::string& text) {
    infs_.push_back(ParseText(text).inf);
    EXPECT_NE(infs_.back(), nullptr) << text;
    return infs_.back().get();
  }

  // rank -> upper-cased install section name.
  static std::map<int, std::string> Candidates(const Context& context) {
    std::map<int, std::string> out;
    for (const auto& [rank, section] : context.candidates) out[rank] = Narrow(section->GetName());
    return out;
  }
  std::map<int, std::string> Candidates() const { return Candidates(context_); }

  // Registers "forced" (forcing) and "plain" (without options) as the engine's locations.
  void AddLocations() {
    ASSERT_TRUE(engine_->AddLocation(tree_.Open("forced").get(), &forcing_));
    ASSERT_TRUE(engine_->AddLocation(tree_.Open("plain").get(), nullptr));
  }

  // Matches an INF "one" with DriverVer `first_ver` lying in `directory` (null: not known yet),
  // then an INF "two" with `second_ver` from a location of the kind `forcing`. Both give rank 6;
  // true when "two" took it.
  bool SecondTakesRank(const std::string& first_ver, bool first_forcing, ri_dir* directory,
                       const std::string& second_ver, bool forcing);

  std::list<Drovan::HwIdRank> devices_{MakeDevice({"PCI\\A", "PCI\\B", "PCI\\C"})};
  std::unique_ptr<InfProcessorImpl> engine_;
  Context context_;
  std::vector<std::unique_ptr<Inf>> infs_;
  halvane_test::ScratchTree tree_;
  Options forcing_{true, false};

  static Drovan::HwIdRank MakeDevice(const std::vector<std::string>& ids) {
    Drovan::HwIdRank device;
    device.ids = ids;
    return device;
  }
};

// The [Manufacturer] and strings that most cases share; each case adds its models and install
// sections.
std::string WithMaker(const std::string& sections) {
  return "[Version]\nSignature=\"$Windows NT$\"\n[Manufacturer]\n%Mfg%=Models\n" + sections +
         "[Strings]\nMfg=\"Maker\"\nDev=\"Device\"\n";
}

TEST_F(MatchTest, RanksAndSectionsByPlatformAndVersion) {
  const struct {
    const char* what;
    Platform platform;
    uint32_t major, minor;
    std::string sections;
    std::map<int, std::string> candidates;
  } cases[] = {
      // n = 3: rank = 3 * level + k (+ 3 for a compatible-ID field).
      {"second ID as hardware ID, x86 decoration", PlatformX86, 5, 1,
       "[Models.NTx86]\n%Dev%=inst,PCI\\B\n[inst]\n", {{7, "INST"}}},
      {"second ID as compatible ID", PlatformX86, 5, 1,
       "[Models.NTx86]\n%Dev%=inst,PCI\\Z,PCI\\B\n[inst]\n", {{10, "INST"}}},
      {"first ID, undecorated models on x86", PlatformX86, 5, 1,
       "[Models]\n%Dev%=inst,pci\\a\n[inst]\n", {{9, "INST"}}},
      {"every matching ID gives its own rank", PlatformX86, 5, 1,
       "[Models.NTx86]\n%Dev%=inst,PCI\\C,PCI\\A\n[inst]\n", {{8, "INST"}, {9, "INST"}}},
      {"plain .NT models on x86", PlatformX86, 5, 1, "[Models.NT]\n%Dev%=inst,PCI\\A\n[inst]\n",
       {{6, "INST"}}},
      {"major version decoration", PlatformX86, 5, 1,
       "[Models.NTx86.5]\n%Dev%=inst,PCI\\A\n[inst]\n", {{3, "INST"}}},
      {"x86 prefers the fullest decoration", PlatformX86, 5, 1,
       "[Models]\n%Dev%=inst,PCI\\A\n[Models.NTx86]\n%Dev%=inst,PCI\\B\n"
       "[Models.NTx86.5.1]\n%Dev%=inst,PCI\\C\n[inst]\n",
       {{2, "INST"}}},
      {"highest minor not above the target", PlatformX86, 5, 1,
       "[Models.NTx86.5.0]\n%Dev%=i0,PCI\\A\n[Models.NTx86.5.1]\n%Dev%=i1,PCI\\A\n"
       "[Models.NTx86.5.2]\n%Dev%=i2,PCI\\A\n[i0]\n[i1]\n[i2]\n",
       {{0, "I1"}}},
      // 5.10 sorts before 5.9; the lower minor that comes later does not displace it.
      {"minor 10 against a later minor 9", PlatformX86, 5, 10,
       "[Models.NTx86.5.10]\n%Dev%=i10,PCI\\A\n[Models.NTx86.5.9]\n%Dev%=i9,PCI\\A\n"
       "[i10]\n[i9]\n",
       {{0, "I10"}}},
      {"another major version is no match", PlatformX86, 6, 1,
       "[Models.NTx86.5.1]\n%Dev%=inst,PCI\\A\n[inst]\n", {}},
      // Platform 3: the models section must carry the amd64 decoration.
      {"amd64: undecorated and x86 forms only", PlatformX64, 5, 2,
       "[Models]\n%Dev%=inst,PCI\\A\n[Models.NTx86]\n%Dev%=inst,PCI\\A\n[inst]\n", {}},
      {"amd64: plain .NT models do not count", PlatformX64, 5, 2,
       "[Models.NT]\n%Dev%=inst,PCI\\A\n[inst]\n", {}},
      {"amd64 decoration alone", PlatformX64, 5, 2,
       "[Models.NTamd64]\n%Dev%=inst,PCI\\A\n[inst]\n", {{6, "INST"}}},
      {"amd64 with 5.2 on target 5.2", PlatformX64, 5, 2,
       "[Models.NTamd64.5.2]\n%Dev%=inst,PCI\\A\n[inst]\n", {{0, "INST"}}},
      {"amd64 with 5.2 on target 5.1", PlatformX64, 5, 1,
       "[Models.NTamd64.5.2]\n%Dev%=inst,PCI\\A\n[inst]\n", {}},
      {"ia64 decoration", PlatformIa64, 5, 2, "[Models.NTia64]\n%Dev%=inst,PCI\\B\n[inst]\n",
       {{7, "INST"}}},
      // Install sections: decorated forms win; the plain one only when there is no NT form.
      {"install section: x86 decoration wins over .NT and plain", PlatformX86, 5, 1,
       "[Models.NTx86]\n%Dev%=inst,PCI\\A\n[inst]\n[inst.NT]\n[inst.NTx86]\n",
       {{6, "INST.NTX86"}}},
      {"install section inst and inst.NTx86 on amd64", PlatformX64, 5, 2,
       "[Models.NTamd64]\n%Dev%=inst,PCI\\A\n[inst]\n[inst.NTx86]\n", {}},
      {"install section with version decoration", PlatformX64, 5, 2,
       "[Models.NTamd64]\n%Dev%=inst,PCI\\A\n[inst.NTamd64]\n[inst.NTamd64.5.2]\n",
       {{6, "INST.NTAMD64.5.2"}}},
      {"install section missing", PlatformX86, 5, 1, "[Models.NTx86]\n%Dev%=nothere,PCI\\A\n",
       {}},
      {"model line without IDs", PlatformX86, 5, 1, "[Models.NTx86]\n%Dev%=inst\n[inst]\n", {}},
      // Platform 0: the models section of exactly that name, level 0; no decoration fits.
      {"platform 0", PlatformNone, 5, 1,
       "[Models]\n%Dev%=inst,PCI\\B\n[Models.NTx86]\n%Dev%=inst,PCI\\A\n[inst]\n",
       {{1, "INST"}}},
      {"platform 0 with an NT install form only", PlatformNone, 5, 1,
       "[Models]\n%Dev%=inst,PCI\\B\n[inst.NTx86]\n", {}},
  };
  for (const auto& c : cases) {
    Use(c.platform, c.major, c.minor);
    Inf* inf = Parse(WithMaker(c.sections));
    EXPECT_EQ(engine_->MatchInf(inf, context_, false), !c.candidates.empty()) << c.what;
    EXPECT_EQ(Candidates(), c.candidates) << c.what;
  }
}

TEST_F(MatchTest, DescriptionsAndManufacturers) {
  Use(PlatformX86, 5, 1);
  Inf* inf = Parse(
      "[Manufacturer]\n%Mfg%=First\nSecond,NTx86\n[First]\n%Dev%=inst,PCI\\C\n"
      "[Second.NTx86]\n\"Literal %Dev%\"=inst,PCI\\A\n[inst]\n"
      "[Strings]\nMfg=\"Maker\"\nDev=\"Device\"\n");
  ASSERT_TRUE(engine_->MatchInf(inf, context_, false));
  ASSERT_EQ(context_.descriptions.size(), 2u);
  // Rank 11: [First] is undecorated (3 * 3 + 2); its maker's name is the expanded key.
  EXPECT_EQ(Narrow(context_.descriptions[11].manufacturer.c_str()), "Maker");
  EXPECT_EQ(Narrow(context_.descriptions[11].model.c_str()), "Device");
  // Rank 6: a maker line without a key is named after its models base, unexpanded.
  EXPECT_EQ(Narrow(context_.descriptions[6].manufacturer.c_str()), "Second");
  EXPECT_EQ(Narrow(context_.descriptions[6].model.c_str()), "Literal Device");
}

TEST_F(MatchTest, WhatNeverMatches) {
  const std::string models = "[Manufacturer]\nM=Models\n[Models]\nd=inst,PCI\\A\n[inst]\n";
  const struct {
    std::string text;
    bool matches;
  } cases[] = {
      {"[Version]\nSignature=\"$Windows 95$\"\n" + models, false},
      {"[Version]\nSignature=\"$wINDOWS 95$\"\n" + models, false},
      {"[Version]\nSignature=$CHICAGO$\n" + models, true},
      {"[Version]\nSignature=\"$Windows NT$\"\n[Models]\nd=inst,PCI\\A\n[inst]\n", false},
  };
  for (const auto& c : cases) {
    Use(PlatformX86, 5, 1);
    EXPECT_EQ(engine_->MatchInf(Parse(c.text), context_, false), c.matches) << c.text;
    EXPECT_EQ(context_.candidates.empty(), !c.matches) << c.text;
  }

  // A device without IDs matches nothing; empty IDs are skipped but still count in n.
  devices_.push_back(MakeDevice({}));
  devices_.push_back(MakeDevice({"", "PCI\\A"}));
  Context empty;
  empty.device = std::next(devices_.begin());
  EXPECT_FALSE(engine_->MatchInf(Parse(models), empty, false));
  Context with_blank;
  with_blank.device = std::next(devices_.begin(), 2);
  ASSERT_TRUE(engine_->MatchInf(Parse(models), with_blank, false));
  EXPECT_EQ(Candidates(with_blank), (std::map<int, std::string>{{2 * 3 + 1, "INST"}}));
}

// The [Version] section of a DriverVer case; an empty text leaves [Version] out.
std::string VersionSection(const std::string& driver_ver) {
  if (driver_ver == "-") return "";
  if (driver_ver.empty()) return "[Version]\nSignature=\"$Windows NT$\"\n";
  return "[Version]\nSignature=\"$Windows NT$\"\nDriverVer=" + driver_ver + "\n";
}

std::string TieInf(const std::string& driver_ver, const char* install) {
  return VersionSection(driver_ver) + "[Manufacturer]\nM=Models\n[Models.NTx86]\nd=" + install +
         ",PCI\\A\n[" + install + "]\n";
}

bool MatchTest::SecondTakesRank(const std::string& first_ver, bool first_forcing,
                                ri_dir* directory, const std::string& second_ver, bool forcing) {
  Inf* first = Parse(TieInf(first_ver, "one"));
  Inf* second = Parse(TieInf(second_ver, "two"));
  EXPECT_TRUE(engine_->MatchInf(first, context_, first_forcing));
  if (directory != nullptr) context_.inf_directories[first] = directory;
  const bool took = engine_->MatchInf(second, context_, forcing);
  EXPECT_EQ(Candidates(), (std::map<int, std::string>{{6, took ? "TWO" : "ONE"}}));
  return took;
}

TEST_F(MatchTest, EqualRanksFromNonForcingLocationsGoByDriverVer) {
  // "-" stands for an INF without [Version], "" for one without DriverVer.
  const struct {
    const char* first;
    const char* second;
    int compare;  // CompareDriverVer(second, first)
  } cases[] = {
      {"06/30/2008,1.0", "07/01/2008,1.0", 1},
      {"07/01/2008,1.0", "06/30/2008,2.0", -1},
      {"07/01/2008,1.0", "07/01/2007,9.0", -1},
      {"07/01/2008,1.0", "07/01/2009,0.1", 1},
      {"07/01/2008,1.2", "07/01/2008,1.2.0.1", 0},
      {"07/01/2008,1.2.0.1", "07/01/2008,1.2", 0},
      {"07/01/2008,1.2", "07/01/2008,1.3", 1},
      {"07/01/2008,1.10", "07/01/2008,1.9", -1},
      {"07/01/2008,1.2", "07/01/2008", 0},
      {"07/01/2008,1.2", "07/01/2008,1..3", 0},
      {"07/01/2008,1.0", "2008-07-01,1.0", 1},
      {"2008-07-01,1.0", "07/01/2008,1.0", -1},
      {"2008-07-01,1.0", "2009-07-01,1.0", 0},
      {"07/01/2008,1.0", "", -1},
      {"", "01/01/1990,1.0", 1},
      {"", "", 0},
      {"-", "", 1},
      {"07/01/2008,1.0", "-", -1},
      {"-", "-", 0},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.first) + " then " + c.second;
    Use(PlatformX86, 5, 1);
    AddLocations();
    EXPECT_EQ(SecondTakesRank(c.first, false, engine_->Locations().back(), c.second, false),
              c.compare == 1)
        << what;
    // When the holder's directory is not known yet, the forcing flag plays no part.
    Use(PlatformX86, 5, 1);
    EXPECT_EQ(SecondTakesRank(c.first, false, nullptr, c.second, true), c.compare == 1) << what;
    EXPECT_EQ(CompareDriverVer(infs_.back().get(), infs_[infs_.size() - 2].get()), c.compare)
        << what;
    EXPECT_EQ(CompareDriverVer(infs_[infs_.size() - 2].get(), infs_.back().get()), -c.compare)
        << what;
  }
}

TEST_F(MatchTest, ForcingLocationsWinEqualRanks) {
  const struct {
    bool first_forcing, second_forcing;
    const char* first_ver;
    const char* second_ver;
    bool replaced;
  } cases[] = {
      {false, true, "07/01/2008,2.0", "01/01/2000,1.0", true},
      {true, false, "01/01/2000,1.0", "07/01/2008,2.0", false},
      {true, true, "01/01/2000,1.0", "07/01/2008,2.0", true},
      {true, true, "07/01/2008,2.0", "01/01/2000,1.0", false},
  };
  for (const auto& c : cases) {
    Use(PlatformX86, 5, 1);
    AddLocations();
    // The first INF lies in a subdirectory of its location, as a recursive walk finds it.
    Location holder = tree_.Open(c.first_forcing ? "forced/sub" : "plain/sub");
    EXPECT_EQ(SecondTakesRank(c.first_ver, c.first_forcing, holder.get(), c.second_ver,
                              c.second_forcing),
              c.replaced)
        << c.first_forcing << c.second_forcing;
  }
}

TEST_F(MatchTest, ForcingCandidatesAreTriedFirst) {
  Use(PlatformX86, 5, 1);
  AddLocations();
  Location forced_sub = tree_.Open("forced/sub");
  ri_dir* forced_handle = engine_->Locations().front();
  ri_dir* plain_handle = engine_->Locations().back();

  // Ranks 2 (normal), 5 (forcing), 7 (forcing); one more without a known directory at 0.
  const struct {
    int rank;
    ri_dir* directory;
  } placed[] = {{2, plain_handle}, {5, forced_handle}, {7, forced_sub.get()}, {0, nullptr}};
  for (const auto& p : placed) {
    Inf* inf = Parse("[Manufacturer]\n[inst]\n");
    context_.candidates[p.rank] = inf->FindSection(u"inst");
    context_.descriptions[p.rank] = {};
    if (p.directory != nullptr) context_.inf_directories[inf] = p.directory;
  }
  std::list<int> ranks = {99};
  engine_->OrderCandidates(context_, ranks);
  EXPECT_EQ(ranks, (std::list<int>{99, 5, 7, 0, 2}));
}

TEST(DriverVerParsers, Dates) {
  const struct {
    const char16_t* text;
    bool parsed;
    uint32_t year, month, day;
  } cases[] = {
      {u"07/01/2008", true, 2008, 7, 1},
      {u" 7 / 1 / 2008 ", true, 2008, 7, 1},
      {u"13/40/2008", true, 2008, 13, 40},  // no range applies
      {u"7/1", true, 99, 7, 1},             // the year is left as it was
      {u"12", true, 99, 12, 99},
      {u"4294967297/1/2008", true, 2008, 1, 1},  // the low 32 bits
      {u"07-01-2008", false, 0, 0, 0},
      {u"1/2/3/4", false, 0, 0, 0},
      {u"1//3", false, 0, 0, 0},
      {u"1/x/3", false, 0, 0, 0},
      {u"", false, 0, 0, 0},
      {nullptr, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t year = 99, month = 99, day = 99;
    const bool parsed = ParseDriverVerDate(c.text, year, month, day);
    const std::string what = c.text != nullptr ? Narrow(c.text) : "(null)";
    EXPECT_EQ(parsed, c.parsed) << what;
    if (!c.parsed) continue;
    EXPECT_EQ(year, c.year) << what;
    EXPECT_EQ(month, c.month) << what;
    EXPECT_EQ(day, c.day) << what;
  }
}

TEST(DriverVerParsers, Versions) {
  const struct {
    const char16_t* text;
    bool parsed;
    std::list<int> parts;
  } cases[] = {
      {u"1.2.0.1", true, {1, 2, 0, 1}},
      {u"6", true, {6}},
      {u"4294967295.1", true, {-1, 1}},
      {u"1..2", false, {}},
      {u"1.", false, {}},
      {u".1", false, {}},
      {u"1.a", false, {}},
      {u"", false, {}},
      {nullptr, false, {}},
  };
  for (const auto& c : cases) {
    std::list<int> parts;
    const std::string what = c.text != nullptr ? Narrow(c.text) : "(null)";
    EXPECT_EQ(ParseDriverVerVersion(c.text, parts), c.parsed) << what;
    if (c.parsed) {
      EXPECT_EQ(parts, c.parts) << what;
    }
  }
}

}  // namespace
