// CAB extraction over cabinets made with gcab (member dates set under TZ=UTC) and checked with
// cabextract: which member wins, which files are searched, the traces, the set of extracted
// files, and what a failed extraction leaves behind.
#include "inf/cab_source.h"

#include <gtest/gtest.h>
#include <mspack.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "inf/win_sources.h"
#include "message_ids.h"
#include "tests/fileobj/dir_wrappers.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/registry/reg_test_support.h"

namespace {

namespace fs = std::filesystem;
using engine_test::TraceCapture;
using hive_test::Bytes;
using hive_test::Quote;
using hive_test::RunCommand;

enum class Packing { kStored, kMszip };

// The name serves both as the file name in the staging folder and as the member's name in the
// cabinet.
struct Member {
  std::string name;
  std::string content;
  std::string date;  // as touch -d reads it, in UTC
};

// The fixed seed gives the same bytes in every run. The index i % 7 cycles through the seven
// characters of the literal and leaves out its NUL.
Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  // Half text, half noise: both kinds of MSZIP block.
  for (size_t i = 0; i < size; ++i) {
    bytes[i] =
        i < size / 2 ? static_cast<uint8_t>("driver "[i % 7]) : static_cast<uint8_t>(random());
  }
  return bytes;
}

// Sets up a scratch volume with a Windows tree, a source folder for cabinets and a target folder,
// and puts a CabSource over them. The CabSource remembers the archives it has read and the files
// it has extracted, so a test that replaces a cabinet under the same folder must create a new one.
class CabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_test::FillCatalogTexts({MessageId::kDriverExtracted, MessageId::kCannotOpenCabSource,
                                MessageId::kCannotCreateTargetFile, MessageId::kCannotReadCabSource,
                                MessageId::kCannotWriteTargetFile});
    // The folders have to exist before the volume and the directory objects are opened over them.
    fs::create_directories(Windows() + "/Driver Cache/i386");
    fs::create_directories(Windows() + "/system32/drivers");
    fs::create_directories(Source());
    fs::create_directories(Target());
    root_ = HostVolumeDir::OpenVolume(scratch_.path());
    sources_ = CreateWinSources(root_.get(), u"windows");
    cab_ = Drovan::CreateCabSource(sources_.get());
    source_ = std::make_unique<posix_dir>(Source());
    target_ = std::make_unique<posix_dir>(Target());
  }

  std::string Windows() const { return scratch_.path() + "/windows"; }
  std::string Source() const { return scratch_.path() + "/source"; }
  std::string Target() const { return scratch_.path() + "/target"; }

  // A cabinet `cab` in `folder` holding `members`, made by gcab.
  void MakeCab(const std::string& folder, const std::string& cab,
               const std::vector<Member>& members, Packing packing = Packing::kMszip) {
    const std::string staging = scratch_.File("staging");
    // Cleared each time so that members of an earlier cabinet do not linger. The folder itself
    // stays behind, which is why it shows up in the listing of the scratch root further down.
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::string names;
    for (const Member& member : members) {
      hive_test::WriteFile(staging + "/" + member.name,
                           Bytes(member.content.begin(), member.content.end()));
      // The cabinet takes a member's stamp from the file's modification time and stores it without
      // a time zone, so touch and gcab both have to run under UTC.
      RunCommand("TZ=UTC touch -d " + Quote(member.date) + " " +
                 Quote(staging + "/" + member.name));
      names += " " + Quote(member.name);
    }
    int status = -1;
    // Running inside the staging folder lets the members be named without a path, in the order
    // given.
    RunCommand("cd " + Quote(staging) + " && TZ=UTC gcab -c -n " +
                   (packing == Packing::kMszip ? std::string("-z ") : std::string()) +
                   Quote(folder + "/" + cab) + names + " 2>&1",
               &status);
    // Ends only this helper, not the test that called it.
    ASSERT_EQ(status, 0) << cab;
  }

  std::string Read(const std::string& path) {
    const Bytes bytes = hive_test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // The names of `folder` in the order its listing gives them.
  std::vector<std::string> Listing(const std::string& folder) {
    posix_dir dir(folder);
    std::vector<std::string> names;
    // The caller owns the iterator, and it may be null. The order is whatever the host gives, so
    // tests sort the names unless that order is what they are after.
    std::unique_ptr<i_dir::iterator> entry(dir.Enumerate());
    for (; entry != nullptr && entry->good(); entry->Next()) {
      names.push_back(engine_test::Utf8(entry->GetName()));
    }
    return names;
  }

  // A null target name keeps the requested one. The source folder is always passed, so the default
  // driver cache plays no part in tests that use this helper.
  bool Extract(const char16_t* name, const char16_t* target_name = nullptr) {
    return cab_->Extract(name, target_.get(), target_name, source_.get());
  }

  // Order matters: each of the next three members holds a pointer into the one before, and
  // destruction runs in reverse.
  hive_test::ScratchDir scratch_;
  std::unique_ptr<HostVolumeDir> root_;
  std::unique_ptr<WinSources> sources_;
  std::unique_ptr<Drovan::CabSource> cab_;
  std::unique_ptr<posix_dir> source_;
  std::unique_ptr<posix_dir> target_;
};

TEST_F(CabTest, TheNewestMemberWins) {
  // The last case has the later date but the earlier time of day, so comparing times before dates
  // would pick the wrong member.
  const struct {
    const char* what;
    const char* first_date;
    const char* second_date;
  } cases[] = {
      {"a day later, in the first archive", "2021-03-02 10:00:00", "2021-03-01 10:00:00"},
      {"a day later, in the second archive", "2021-03-01 10:00:00", "2021-03-02 10:00:00"},
      {"a minute later", "2021-03-01 10:00:00", "2021-03-01 10:01:00"},
      {"a year later, earlier in the day", "2022-01-01 01:00:00", "2021-12-31 23:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Source());
    fs::create_directories(Source());
    MakeCab(Source(), "one.cab", {{"drv.sys", "first", c.first_date}});
    // The wanted member comes second here, so the search has to go past the first entry.
    MakeCab(Source(), "two.cab",
            {{"other.sys", "x", c.first_date}, {"drv.sys", "second", c.second_date}});
    // Dates written from year to second sort as text in time order: "2022-01-01 01:00:00" is
    // greater than "2021-12-31 23:00:00".
    const std::string newer = std::string(c.first_date) > c.second_date ? "first" : "second";
    // The previous object would answer from the archives and the extracted file it remembers from
    // the last case.
    cab_ = Drovan::CreateCabSource(sources_.get());
    // The member is stored in lower case: matching ignores case, and the file gets the spelling of
    // the request.
    ASSERT_TRUE(Extract(u"DRV.SYS"));
    EXPECT_EQ(Read(Target() + "/DRV.SYS"), newer);
    // Removed so that the next case cannot read this result by mistake.
    fs::remove(Target() + "/DRV.SYS");
  }
}

TEST_F(CabTest, EqualStampsGoToTheArchiveListedFirst) {
  const char* date = "2020-06-01 08:30:00";
  MakeCab(Source(), "p.cab", {{"drv.sys", "from p", date}});
  MakeCab(Source(), "q.cab", {{"drv.sys", "from q", date}});
  std::string first;
  // Directory order depends on the host, so the expected winner is taken from a real listing
  // instead of assuming that p comes before q.
  for (const std::string& name : Listing(Source())) {
    if (first.empty()) first = name;
  }
  ASSERT_TRUE(Extract(u"drv.sys"));
  // The first letter of the archive's name identifies its content: "p.cab" holds "from p".
  EXPECT_EQ(Read(Target() + "/drv.sys"), "from " + first.substr(0, 1));
}

TEST_F(CabTest, WhichFilesAreSearched) {
  const char* date = "2020-06-01 08:30:00";
  // A name that is nothing but the extension still counts as a cabinet, and so does an upper-case
  // extension.
  MakeCab(Source(), ".cab", {{"a.sys", "a", date}});
  MakeCab(Source(), "UPPER.CAB", {{"b.sys", "b", date}});
  // A folder with a matching name is neither opened as a cabinet nor descended into, so c.sys
  // inside it is not found.
  fs::create_directories(Source() + "/folder.cab");
  MakeCab(Source() + "/folder.cab", "inner.cab", {{"c.sys", "c", date}});
  hive_test::WriteFile(Source() + "/broken.cab", Bytes(300, 0x4D));
  // The extension has to match as a whole: .cabx is not searched.
  hive_test::WriteFile(Source() + "/drv.cabx", Bytes(10, 0));
  TraceCapture trace;
  EXPECT_TRUE(Extract(u"a.sys"));
  EXPECT_TRUE(Extract(u"b.sys"));
  EXPECT_FALSE(Extract(u"c.sys"));
  std::vector<std::string> searched;
  for (const std::string& text : trace.Texts()) {
    if (text.find("Search driver in") != std::string::npos) searched.push_back(text);
  }
  // The archives are read in directory order, so the lines are sorted. All of them name a.sys
  // because the first request reads every archive and the later ones reuse the result.
  std::sort(searched.begin(), searched.end());
  // Only the three files are searched, once for all requests; the one that is no cabinet is
  // passed over silently.
  EXPECT_EQ(searched,
            (std::vector<std::string>{"CopyFiles(a.sys): Search driver in '.cab'.",
                                      "CopyFiles(a.sys): Search driver in 'UPPER.CAB'.",
                                      "CopyFiles(a.sys): Search driver in 'broken.cab'."}));
  EXPECT_TRUE(trace.Errors().empty());
  EXPECT_EQ(Read(Target() + "/a.sys"), "a");
  EXPECT_EQ(Read(Target() + "/b.sys"), "b");
}

TEST_F(CabTest, ExtractedBytesEqualCabextract) {
  for (Packing packing : {Packing::kStored, Packing::kMszip}) {
    SCOPED_TRACE(packing == Packing::kStored ? "stored" : "MSZIP");
    // A cabinet data block holds at most 32768 bytes, so 200000 bytes need seven blocks and
    // extraction has to cross their borders.
    const Bytes big = Noise(200000, 7);
    // The small member comes first so that the data of big.sys does not begin at the start of the
    // unpacked stream.
    MakeCab(Source(), "big.cab",
            {{"small.inf", "[Version]\r\n", "2019-01-01 00:00:00"},
             {"big.sys", std::string(big.begin(), big.end()), "2019-01-01 00:00:00"}},
            packing);
    cab_ = Drovan::CreateCabSource(sources_.get());
    ASSERT_TRUE(Extract(u"big.sys", u"copy.sys"));
    // cabextract writes just this member to standard output, giving an independent reference.
    const std::string oracle =
        RunCommand("cabextract -q -p -F big.sys " + Quote(Source() + "/big.cab"));
    // Guards the comparison below: if cabextract failed, two empty results could otherwise match.
    EXPECT_EQ(oracle.size(), big.size());
    // Compared as a bool so that a mismatch does not print 200000 bytes.
    EXPECT_TRUE(Read(Target() + "/copy.sys") == oracle);
    fs::remove(Source() + "/big.cab");
  }
}

TEST_F(CabTest, TracesAndTheSetOfExtractedFiles) {
  MakeCab(Source(), "drv.cab", {{"drv.sys", "driver", "2020-01-01 00:00:00"}});
  TraceCapture trace;
  ASSERT_TRUE(Extract(u"drv.sys"));
  // Fatal because the lines are indexed next. They come in the order search, found, extracted.
  ASSERT_EQ(trace.Lines().size(), 3u);
  EXPECT_EQ(trace.Lines()[0].text, "CopyFiles(drv.sys): Search driver in 'drv.cab'.");
  EXPECT_EQ(trace.Lines()[0].level, Common::EventLevelDebug);
  EXPECT_EQ(trace.Lines()[1].text, "CopyFiles(drv.sys): File in 'drv.cab' found.");
  EXPECT_EQ(trace.Lines()[2].text,
            "Driver 'drv.sys' from 'drv.cab' has been extracted successfully.");
  EXPECT_EQ(trace.Lines()[2].level, Common::EventLevelInfo);
  // The id carries the result code of libmspack, and 0 means success.
  EXPECT_EQ(trace.Lines()[2].id, 0u);

  // Asked again for the same target: answered from the set, with nothing traced and no archive
  // opened (there is none any more).
  trace.Clear();
  fs::remove(Source() + "/drv.cab");
  EXPECT_TRUE(Extract(u"drv.sys"));
  EXPECT_TRUE(trace.Lines().empty());
  // Another target name is another key: extracted again, from the archive as it was read.
  EXPECT_TRUE(Extract(u"drv.sys", u"drv2.sys"));
  EXPECT_EQ(Read(Target() + "/drv2.sys"), "driver");
}

TEST_F(CabTest, AnArchiveThatCannotBeOpened) {
  // A dangling link appears in the listing but cannot be opened. Unlike removed permissions, this
  // also works when the tests run as root.
  fs::create_symlink(scratch_.File("nowhere"), Source() + "/dangling.cab");
  TraceCapture trace;
  EXPECT_FALSE(Extract(u"drv.sys"));
  EXPECT_EQ(trace.Texts(),
            std::vector<std::string>{"CopyFiles(drv.sys): Search driver in 'dangling.cab'."});
  // The search line is traced before the open is tried; the failure then becomes a single error
  // with the underlying one as its cause.
  ASSERT_EQ(trace.Errors().size(), 1u);
  EXPECT_EQ(trace.Errors()[0].level, Common::EventLevelError);
  EXPECT_EQ(trace.Errors()[0].code, 0x1d019du);
  EXPECT_EQ(trace.Errors()[0].message, "Cannot open CAB source file 'dangling.cab'.");
  EXPECT_NE(trace.Errors()[0].cause, 0u);
}

TEST_F(CabTest, NoArchiveHoldsTheFile) {
  MakeCab(Source(), "one.cab", {{"a.sys", "a", "2020-01-01 00:00:00"}});
  MakeCab(Source(), "two.cab", {{"b.sys", "b", "2020-01-01 00:00:00"}});
  TraceCapture trace;
  EXPECT_FALSE(Extract(u"c.sys"));
  // One search line for each archive and no "found" line. A driver that is in none of them is an
  // ordinary false result, not an error.
  EXPECT_EQ(trace.Lines().size(), 2u);
  EXPECT_TRUE(trace.Errors().empty());
  EXPECT_FALSE(fs::exists(Target() + "/c.sys"));
}

TEST_F(CabTest, ATargetThatRefusesTheFile) {
  MakeCab(Source(), "drv.cab", {{"drv.sys", "driver", "2020-01-01 00:00:00"}});
  halvane_test::CountingDir target(Target());
  // Only the first create fails, which lets the second request at the end succeed on the same
  // directory.
  target.set_fail_creates(1);
  TraceCapture trace;
  EXPECT_FALSE(cab_->Extract(u"drv.sys", &target, nullptr, source_.get()));
  ASSERT_EQ(trace.Errors().size(), 1u);
  // A target that cannot be created is severe, whereas a source that cannot be opened is traced
  // one test earlier as a plain error.
  EXPECT_EQ(trace.Errors()[0].level, Common::EventLevelSevere);
  EXPECT_EQ(trace.Errors()[0].code, 0x1d019du);
  EXPECT_EQ(trace.Errors()[0].message, "Cannot create target file 'drv.sys'.");
  EXPECT_NE(trace.Errors()[0].cause, 0u);
  const engine_test::TraceLine& last = trace.Lines().back();
  EXPECT_EQ(last.text, "Driver 'drv.sys' from 'drv.cab' has not been extracted.");
  EXPECT_EQ(last.level, Common::EventLevelWarning);
  // The failed create is passed through libmspack as an open error, and that code becomes the id
  // of the closing warning.
  EXPECT_EQ(last.id, static_cast<uint32_t>(MSPACK_ERR_OPEN));
  // A later request tries again.
  EXPECT_TRUE(cab_->Extract(u"drv.sys", &target, nullptr, source_.get()));
}

TEST_F(CabTest, AFailedExtractionLeavesNoFile) {
  // A cabinet cut short: the member is found, and part of its data is written before the rest
  // cannot be read.
  const Bytes big = Noise(100000, 3);
  // Stored without compression so that the cut falls into the member's plain data.
  MakeCab(Source(), "bad.cab",
          {{"drv.sys", std::string(big.begin(), big.end()), "2020-01-01 00:00:00"}},
          Packing::kStored);
  Bytes cab = hive_test::ReadFile(Source() + "/bad.cab");
  // About 60000 of the 100000 data bytes remain. The headers and the first block of 32768 bytes
  // are intact, and the second block is cut.
  cab.resize(cab.size() * 6 / 10);
  hive_test::WriteFile(Source() + "/bad.cab", cab);
  TraceCapture trace;
  EXPECT_FALSE(Extract(u"drv.sys"));
  // The part already written must be deleted, or a truncated driver would look like a finished
  // one.
  EXPECT_FALSE(fs::exists(Target() + "/drv.sys"));
  EXPECT_EQ(trace.Lines().back().level, Common::EventLevelWarning);
  EXPECT_NE(trace.Lines().back().id, 0u);
  // Not remembered: a later request searches again.
  trace.Clear();
  // Had the failure entered the set of extracted files, this would return true and trace nothing.
  EXPECT_FALSE(Extract(u"drv.sys"));
  EXPECT_FALSE(trace.Lines().empty());
}

TEST_F(CabTest, NamesThatCannotCrossIntoLibmspack) {
  // The cabinet does hold drv.sys, so the cases that ask for it can only fail on the target name.
  MakeCab(Source(), "drv.cab", {{"drv.sys", "driver", "2020-01-01 00:00:00"}});
  TraceCapture trace;
  // U+012F cut to its low byte would be '/'.
  const struct {
    // U+0100 cut to its low byte would be NUL and end the name at once. Path separators, "..", and
    // the empty name are refused too, both for the member and for the target.
    const char16_t* name;
    const char16_t* target;
  } cases[] = {
      {u"drv.sys", u"..\u012Fdrv.sys"},
      {u"drv.sys", u"../drv.sys"},
      {u"drv.sys", u".."},
      {u"\u0100drv.sys", nullptr},
      {u"", nullptr},
      {u"sub\\drv.sys", nullptr},
  };
  for (const auto& c : cases) EXPECT_FALSE(Extract(c.name, c.target));
  // No search line either: the names are rejected before any archive is looked at.
  EXPECT_TRUE(trace.Lines().empty());
  EXPECT_EQ(Listing(Target()), std::vector<std::string>{});
  // A target of "../drv.sys" would land beside the target folder, so the scratch root is listed
  // too; it may hold only the folders made by SetUp and MakeCab.
  std::vector<std::string> top = Listing(scratch_.path());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"source", "staging", "target", "windows"}));
}

TEST_F(CabTest, TheDriverCacheAndTheDriversDirectoryAreTheDefaults) {
  MakeCab(Windows() + "/Driver Cache", "driver.cab",
          {{"one.sys", "1", "2020-01-01 00:00:00"}, {"two.sys", "2", "2020-01-01 00:00:00"}});
  // Twice through the cached decompressor, once by default and once named by another handle.
  EXPECT_TRUE(cab_->Extract(u"one.sys", nullptr, nullptr, nullptr));
  // A second handle to the same folder, owned here. Both requests reach the one cabinet, whether
  // its folder is implied or passed.
  std::unique_ptr<rio_dir> cache(OpenSelf(sources_->GetDriverCacheDir()));
  EXPECT_TRUE(cab_->Extract(u"two.sys", target_.get(), nullptr, cache.get()));
  // With no target given, the file goes to system32/drivers of the volume's Windows directory.
  EXPECT_EQ(Read(Windows() + "/system32/drivers/one.sys"), "1");
  EXPECT_EQ(Read(Target() + "/two.sys"), "2");
  // Without a map there are no defaults.
  EXPECT_FALSE(Drovan::CreateCabSource(nullptr)->Extract(u"one.sys", nullptr, nullptr, nullptr));
}

}  // namespace
