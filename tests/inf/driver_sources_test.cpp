// The file list of an install section over INF text parsed by the engine's parser and a driver
// folder on disk: CopyFiles lists, co-installers, catalog, source disks of every decoration, the
// layout INF, the content errors, and the record cursor.
#include "inf/driver_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/posix_dir.h"
#include "inf/engine_error.h"
#include "message_ids.h"
#include "tests/inf/syntax/inf_test_util.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/registry/reg_test_support.h"

namespace {

namespace fs = std::filesystem;
using Drovan::DriverSources;
using FileInformation = DriverSources::FileInformation;
using engine_test::TraceCapture;

// Narrows to UTF-8 so that the expected values can be ordinary char literals. toUTF8String fills
// its argument instead of returning the text.
std::string Text(const Processor::String& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// One record as "name|size|subdirectory|description|tag|path|platform|kind".
std::string Row(const FileInformation& record) {
  // Empty fields still print their bar, so a file known only by name and size reads
  // "co.dll|11||||||0". In the expected rows the last field is 1 for the INF itself, 2 for the
  // catalog and 0 for files named by CopyFiles.
  return Text(record.name) + "|" + std::to_string(record.size) + "|" + Text(record.subdirectory) +
         "|" + Text(record.sourceDisk.description) + "|" + Text(record.sourceDisk.tagFile) + "|" +
         Text(record.sourceDisk.path) + "|" + Text(record.platform) + "|" +
         std::to_string(record.kind);
}

// Flattens the list through the index interface, in the order GetFile gives. The result of GetFile
// is dereferenced unchecked, so this relies on a record existing for each index below
// GetFileCount.
std::vector<std::string> Rows(DriverSources& sources) {
  std::vector<std::string> rows;
  for (uint32_t i = 0; i < sources.GetFileCount(); ++i) rows.push_back(Row(*sources.GetFile(i)));
  return rows;
}

// Each copied file takes a different route. a.sys has a plain and an amd64 entry. b.sys has a
// plain and an x86 entry, both without a size. c.sys is copied from c_src.sys, whose size is
// written in hex. d.sys has no SourceDisksFiles entry, and co.dll names disk 3, which no
// SourceDisksNames section defines. Disk 1 is described twice, plain and for x86, so one plain
// file entry gives two records.
constexpr const char* kDriverInf = R"([Version]
Signature="$Windows NT$"
CatalogFile=drv.cat

[Install]
CopyFiles=@a.sys,files.copy
CopyFiles=other.copy

[Install.CoInstallers]
CopyFiles=coinst.copy

[files.copy]
b.sys
c.sys,c_src.sys

[other.copy]
d.sys,,,2

[coinst.copy]
co.dll

[SourceDisksNames]
1 = %Disk1%,tag1.cab,,\disk1\,0
2 = "Disk 2",,,.

[SourceDisksNames.x86]
1 = "x86 disk",,,x86dir

[SourceDisksFiles]
a.sys = 1,\sub\dir\,1234
b.sys = 1,,
c_src.sys = 2,.,0x20
co.dll = 3

[SourceDisksFiles.amd64]
a.sys = 1,amd,99

[SourceDisksFiles.x86]
b.sys = 1,x86only

[Strings]
Disk1 = "Driver Disk One"
)";

// Holds a scratch directory that plays the driver folder, and the INF parsed last. Members are
// destroyed in reverse order, so folder_ goes before the directory under it.
class DriverSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole message and trace texts, so the texts of these messages must be in
    // place before a list is created.
    reg_test::FillCatalogTexts({MessageId::kInvalidSourceDiskFiles,
                                MessageId::kInvalidSourceFileSize, MessageId::kNoDiskDescription,
                                MessageId::kSourcesSectionNotFound,
                                MessageId::kSourcesEntryUnknown});
    folder_ = std::make_unique<posix_dir>(scratch_.path());
  }

  // Only the size matters, since it is what a record shows when the INF gives none. The content is
  // filler.
  void Put(const std::string& name, size_t size) {
    hive_test::WriteFile(scratch_.File(name), hive_test::Bytes(size, 'x'));
  }

  // The list of `section` of `text`, written to the folder as `inf_name`.
  std::unique_ptr<DriverSources> Create(const std::string& text, const char16_t* section,
                                        const char16_t* inf_name, uint32_t platform,
                                        const Inf* layout = nullptr) {
    // This frees the INF of the previous call. A test that needs two INFs at once must first move
    // inf_ elsewhere. inf_name is only passed on as a name: a test that wants the INF's own size
    // in the list writes that file itself.
    inf_ = halvane_test::Parse(text);
    // ASSERT macros need a void function, so a parse failure is recorded here and then ends the
    // call with null, which the callers assert on.
    EXPECT_NE(inf_, nullptr);
    if (inf_ == nullptr) return nullptr;
    return Drovan::CreateDriverSources(folder_.get(), layout, inf_->FindSection(section),
                                       Processor::String(inf_name), platform);
  }

  // The error that the creation throws, or the empty error.
  Common::Error CreateFails(const std::string& text, const char16_t* section = u"Install") {
    // The list itself is dropped, since only the error counts. The INF name is fixed because the
    // expected message in ContentErrors quotes it.
    try {
      Create(text, section, u"driver.inf", 3);
    } catch (const Common::Error& error) {
      return error;
    }
    // Nothing was thrown. ContentErrors expects code 0 from this default error.
    return Common::Error();
  }

  hive_test::ScratchDir scratch_;
  std::unique_ptr<posix_dir> folder_;
  std::unique_ptr<Inf> inf_;
};

// Platform 3 leaves out the x86 file entries, 1 leaves out the amd64 ones and 0 takes both. A
// decorated file entry uses the disk of its own decoration where there is one: b.sys in x86only
// appears with the x86 disk alone. The amd64 entry of a.sys has no amd64 disk to use and takes the
// plain disk 1.
TEST_F(DriverSourcesTest, FilesOfASectionForEachPlatform) {
  // The file gets exactly the characters of the literal, without the terminating zero, so strlen
  // is also the size expected in the INF's record.
  hive_test::WriteFile(scratch_.File("driver.inf"),
                       hive_test::Bytes(kDriverInf, kDriverInf + strlen(kDriverInf)));
  const std::string inf_size = std::to_string(strlen(kDriverInf));
  Put("drv.cat", 7);
  Put("d.sys", 5);
  Put("co.dll", 11);
  // These two records come before the copied files: the INF itself, then the catalog that
  // CatalogFile names.
  const std::vector<std::string> head = {"driver.inf|" + inf_size + "||||||1", "drv.cat|7||||||2"};
  // These rows do not depend on the platform. c_src.sys is listed under its source name, its size
  // 0x20 reads as 32, and "." leaves both folders empty. d.sys and co.dll take their sizes, 5 and
  // 11, from the files in the folder. The co-installer section comes after the main one.
  const std::vector<std::string> tail = {
      "c_src.sys|32||Disk 2||||0",
      "d.sys|5||||||0",
      "co.dll|11||||||0",
  };
  const struct {
    uint32_t platform;
    std::vector<std::string> middle;
  } cases[] = {
      {3,
       {"a.sys|1234|sub\\dir|Driver Disk One|tag1.cab|disk1||0",
        "a.sys|1234|sub\\dir|x86 disk||x86dir|X86|0",
        "a.sys|99|amd|Driver Disk One|tag1.cab|disk1|AMD64|0",
        "b.sys|0||Driver Disk One|tag1.cab|disk1||0", "b.sys|0||x86 disk||x86dir|X86|0"}},
      {1,
       {"a.sys|1234|sub\\dir|Driver Disk One|tag1.cab|disk1||0",
        "a.sys|1234|sub\\dir|x86 disk||x86dir|X86|0", "b.sys|0||Driver Disk One|tag1.cab|disk1||0",
        "b.sys|0||x86 disk||x86dir|X86|0", "b.sys|0|x86only|x86 disk||x86dir|X86|0"}},
      {0,
       {"a.sys|1234|sub\\dir|Driver Disk One|tag1.cab|disk1||0",
        "a.sys|1234|sub\\dir|x86 disk||x86dir|X86|0",
        "a.sys|99|amd|Driver Disk One|tag1.cab|disk1|AMD64|0",
        "b.sys|0||Driver Disk One|tag1.cab|disk1||0", "b.sys|0||x86 disk||x86dir|X86|0",
        "b.sys|0|x86only|x86 disk||x86dir|X86|0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("platform " + std::to_string(c.platform));
    TraceCapture trace;
    // The section is asked for in lower case while the INF spells it [Install], so this also
    // relies on the lookup ignoring case.
    std::unique_ptr<DriverSources> sources =
        Create(kDriverInf, u"install", u"driver.inf", c.platform);
    ASSERT_NE(sources, nullptr);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Rows(*sources), expected);
    // b.sys has no size anywhere; co.dll's disk 3 is described nowhere.
    const std::vector<std::string> texts = trace.Texts();
    // Searches all captured lines, because the two messages come from different files and their
    // position among other lines is not part of the check.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "LocateSourceFile: 'SourceDiskFiles' contain invalid file size ('b.sys')."),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "LocateSourceFile: Cannot locate disk description for co.dll."),
              texts.end());
  }
}

// With an empty INF name the list has neither an INF record nor a catalog, leaving just the copied
// files. "@a.sys" names a file directly, while "files.copy" names a section whose lines are taken
// in order.
TEST_F(DriverSourcesTest, NamesInCollectionOrder) {
  const char* inf =
      "[Version]\n[Install]\nCopyFiles=@a.sys,files.copy\n"
      "[files.copy]\nb.sys\nc.sys,c_src.sys\n";
  std::unique_ptr<DriverSources> sources = Create(inf, u"Install", u"", 3);
  ASSERT_NE(sources, nullptr);
  EXPECT_EQ(Rows(*sources),
            (std::vector<std::string>{"a.sys|0||||||0", "b.sys|0||||||0", "c_src.sys|0||||||0"}));
}

TEST_F(DriverSourcesTest, TheCatalog) {
  // Each catalog has its own size, so the size in a row proves which file was found. noext.cat
  // exists on purpose: the case without a dot then shows that no catalog name is derived, not that
  // the file is absent.
  Put("oem1.cat", 3);
  Put("driver.x.cat", 4);
  Put("noext.cat", 5);
  Put("named.cat", 6);
  const struct {
    const char* what;
    const char* inf;
    const char16_t* inf_name;
    const char* catalog;
  } cases[] = {
      {"named after the INF", "[Version]\n[Install]\n", u"oem1.inf", "oem1.cat|3||||||2"},
      {"up to the last dot", "[Version]\n[Install]\n", u"driver.x.inf", "driver.x.cat|4||||||2"},
      {"an INF name without a dot", "[Version]\n[Install]\n", u"noext", nullptr},
      {"no [Version]", "[Install]\n", u"oem1.inf", nullptr},
      {"CatalogFile", "[version]\nCatalogFile = named.cat\n[Install]\n", u"oem1.inf",
       "named.cat|6||||||2"},
      {"CatalogFile missing from the folder", "[Version]\nCatalogFile=gone.cat\n[Install]\n",
       u"oem1.inf", nullptr},
      {"an empty CatalogFile", "[Version]\nCatalogFile=\n[Install]\n", u"oem1.inf",
       "oem1.cat|3||||||2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DriverSources> sources = Create(c.inf, u"Install", c.inf_name, 3);
    ASSERT_NE(sources, nullptr);
    std::vector<std::string> rows = Rows(*sources);
    // The INF's own record comes first, also for an INF that is not in the folder.
    ASSERT_FALSE(rows.empty());
    // Only the kind is compared, as the rest of the row changes with the INF name of the case.
    EXPECT_EQ(rows[0].substr(rows[0].size() - 2), "|1");
    EXPECT_EQ(rows.size(), c.catalog != nullptr ? 2u : 1u);
    // The size check above does not stop the test, so the count is tested again before rows[1] is
    // read.
    if (c.catalog != nullptr && rows.size() == 2) {
      EXPECT_EQ(rows[1], c.catalog);
    }
  }
}

TEST_F(DriverSourcesTest, TheLayoutInfIsSearchedAfterTheInf) {
  // Both INFs give disk 1 the path "lay" but different descriptions. Descriptions do not count in
  // the comparison of records, so both.sys stays a single record and keeps "Own disk" from the INF
  // searched first. only.sys is described in the layout alone and takes disk 1 from there, hence
  // "Layout disk".
  std::unique_ptr<Inf> layout = halvane_test::Parse(
      "[SourceDisksNames]\n1=\"Layout disk\",,,lay\n"
      "[SourceDisksFiles]\nboth.sys=1\nonly.sys=1,deep\n");
  ASSERT_NE(layout, nullptr);
  const char* inf =
      "[Install]\nCopyFiles=@both.sys,@only.sys,@none.sys\n"
      "[SourceDisksNames]\n1=\"Own disk\",,,lay\n[SourceDisksFiles]\nboth.sys=1\n";
  std::unique_ptr<DriverSources> sources = Create(inf, u"Install", u"", 3, layout.get());
  ASSERT_NE(sources, nullptr);
  // both.sys: the layout's record equals the INF's own (same name, platform, folders) and is
  // left out.
  EXPECT_EQ(Rows(*sources),
            (std::vector<std::string>{"both.sys|0||Own disk||lay||0",
                                      "only.sys|0|deep|Layout disk||lay||0", "none.sys|0||||||0"}));
}

TEST_F(DriverSourcesTest, SourcePathsAreCleanedUp) {
  // Separators at either end are dropped, however many there are, and a lone "." or "/" becomes
  // empty. After C++ unescaping, a.sys has the folder \\sub\\, which gives "sub", and disk 2 has
  // \x\y\, which gives "x\y". A doubled separator between two components is an error instead, as
  // ContentErrors shows.
  const char* inf =
      "[Install]\nCopyFiles=@a.sys,@b.sys,@c.sys\n"
      "[SourceDisksNames]\n1=d,,,//\n2=d,,,\"\\x\\y\\\"\n"
      "[SourceDisksFiles]\na.sys=1,\\\\sub\\\\,0\nb.sys=2,/\nc.sys=1,.\n";
  std::unique_ptr<DriverSources> sources = Create(inf, u"Install", u"", 3);
  ASSERT_NE(sources, nullptr);
  EXPECT_EQ(Rows(*sources), (std::vector<std::string>{"a.sys|0|sub|d||||0", "b.sys|0||d||x\\y||0",
                                                      "c.sys|0||d||||0"}));
}

TEST_F(DriverSourcesTest, ContentErrors) {
  const struct {
    const char* what;
    const char* inf;
    // Zero means that the list must be created without an error, as when Include stands beside the
    // missing section.
    uint32_t code;
    // Null leaves the exact wording open. Entry numbers in these texts count from zero: in
    // 'f.copy':1 the entry ok.sys is 0 and the nameless one is 1.
    const char* trace;
  } cases[] = {
      {"a missing file-list section", "[Install]\nCopyFiles=missing.copy\n", ErrInfContent,
       "LocateSourcesImpl: Cannot find section 'missing.copy'."},
      {"a missing file-list section beside Include",
       "[Install]\nInclude=other.inf\nCopyFiles=missing.copy\n", 0, nullptr},
      {"a file-list entry without a name", "[Install]\nCopyFiles=f.copy\n[f.copy]\nok.sys\n,,\n",
       ErrInfContent, "LocateSourcesImpl: Cannot identify section entry 'f.copy':1."},
      {"a SourceDisksFiles entry without fields",
       "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys=\n", ErrInfContent,
       "LocateSourceFile: Invalid 'SourceDiskFiles', described 'a.sys'."},
      {"a subdirectory that climbs",
       "[Install]\nCopyFiles=@a.sys\n[SourceDisksNames]\n1=d\n"
       "[SourceDisksFiles]\na.sys=1,..\\..\\etc\n",
       ErrInfContent, nullptr},
      {"a subdirectory with an empty component",
       "[Install]\nCopyFiles=@a.sys\n"
       "[SourceDisksNames]\n1=d\n[SourceDisksFiles]\na.sys=1,a\\\\b\n",
       ErrInfContent, nullptr},
      {"a disk path that climbs",
       "[Install]\nCopyFiles=@a.sys\n[SourceDisksNames]\n1=d,,,\\..\\,x\n"
       "[SourceDisksFiles]\na.sys=1\n",
       ErrInfContent, nullptr},
      {"a disk path with a drive",
       "[Install]\nCopyFiles=@a.sys\n[SourceDisksNames]\n1=d,,,C:\\x\n"
       "[SourceDisksFiles]\na.sys=1\n",
       ErrInfContent, nullptr},
      {"a file name that climbs", "[Install]\nCopyFiles=@..\\evil.sys\n", ErrInfContent, nullptr},
      {"a file name with a separator", "[Install]\nCopyFiles=f.copy\n[f.copy]\nx.sys,sub/x.sys\n",
       ErrInfContent, nullptr},
      {"a catalog name that climbs", "[Version]\nCatalogFile=..\\x.cat\n[Install]\n", ErrInfContent,
       nullptr},
      // A size in the entry that describes the name does not spare the name its check.
      {"a described name that climbs",
       "[Install]\nCopyFiles=@..\\secret.sys\n[SourceDisksNames]\n1=d\n"
       "[SourceDisksFiles]\n..\\secret.sys=1,,100\n",
       ErrInfContent,
       "CreateDriverSources: '..\\secret.sys' is not a plain file name or relative path."},
      {"a described source name that climbs",
       "[Install]\nCopyFiles=f.copy\n[f.copy]\nx.sys,..\\x.sys\n[SourceDisksNames]\n1=d\n"
       "[SourceDisksFiles]\n..\\x.sys=1,,7\n",
       ErrInfContent, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture for each case, so that the last line read below belongs to this case.
    TraceCapture trace;
    const Common::Error error = CreateFails(c.inf);
    EXPECT_EQ(error.Code(), c.code);
    if (c.code == 0) continue;
    // The error names the INF and the section; its cause says what was wrong, as traced.
    EXPECT_EQ(engine_test::MessageOf(error),
              "The files of section 'INSTALL' of INF file 'driver.inf' cannot be listed.");
    // The checks below read the last line, which would be undefined on an empty list, so this one
    // has to stop the test.
    ASSERT_FALSE(trace.Lines().empty());
    EXPECT_EQ(engine_test::MessageOf(error.GetCause()), trace.Lines().back().text);
    EXPECT_EQ(trace.Lines().back().level, Common::EventLevelError);
    EXPECT_EQ(trace.Lines().back().id, ErrInfContent);
    if (c.trace != nullptr) {
      EXPECT_EQ(trace.Lines().back().text, c.trace);
    }
  }
}

// A missing folder or section is reported by a null result and a trace line, not by an exception
// as for bad INF content.
TEST_F(DriverSourcesTest, InvalidArguments) {
  TraceCapture trace;
  std::unique_ptr<Inf> inf = halvane_test::Parse("[Install]\n");
  EXPECT_EQ(Drovan::CreateDriverSources(nullptr, nullptr, inf->FindSection(u"Install"),
                                        Processor::String(), 3),
            nullptr);
  EXPECT_EQ(Drovan::CreateDriverSources(folder_.get(), nullptr, nullptr, Processor::String(), 3),
            nullptr);
  // Exactly one line for each of the two calls.
  ASSERT_EQ(trace.Lines().size(), 2u);
  EXPECT_EQ(trace.Lines()[0].text, "CreateDriverSources: Invalid arguments");
  EXPECT_EQ(trace.Lines()[0].level, Common::EventLevelError);
}

// The number in each name equals its position, so a wrong record shows itself by its name.
std::string ManyFiles() {
  std::string inf = "[Install]\nCopyFiles=f.copy\n[f.copy]\n";
  for (int i = 0; i < 40; ++i) inf += "file" + std::to_string(i) + ".sys\n";
  return inf;
}

TEST_F(DriverSourcesTest, GetFileInAnyOrder) {
  std::unique_ptr<DriverSources> sources = Create(ManyFiles(), u"Install", u"", 3);
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->GetFileCount(), 40u);
  auto name_at = [&](uint32_t i) { return Text(sources->GetFile(i)->name); };
  EXPECT_EQ(name_at(2), "file2.sys");  // the very first call
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < 40; ++i) order.push_back(i);                   // forwards
  // The test runs before the decrement, so the loop visits 39 down to 0 and ends without the
  // unsigned index wrapping.
  for (uint32_t i = 40; i-- > 0;) order.push_back(i);                     // backwards
  // 17 and 40 share no factor, so every run of 40 steps visits each index once. The walk starts 5,
  // 22, 39, 16, jumping both forwards and backwards, and 200 steps make five rounds.
  for (uint32_t i = 0; i < 200; ++i) order.push_back((i * 17 + 5) % 40);  // scattered
  for (uint32_t i : order) EXPECT_EQ(name_at(i), "file" + std::to_string(i) + ".sys");
  // The first index past the end, then the largest possible one. Both must give null, and the call
  // after them shows that the cursor still works.
  EXPECT_EQ(sources->GetFile(40), nullptr);
  EXPECT_EQ(sources->GetFile(UINT32_MAX), nullptr);
  EXPECT_EQ(name_at(39), "file39.sys");
}

TEST_F(DriverSourcesTest, AddFilesAndClone) {
  std::unique_ptr<DriverSources> sources =
      Create("[Install]\nCopyFiles=@a.sys,@b.sys\n", u"Install", u"", 3);
  ASSERT_NE(sources, nullptr);
  // The next Create replaces inf_, so the INF behind the first list is moved out to keep it alive.
  std::unique_ptr<Inf> first = std::move(inf_);
  std::unique_ptr<DriverSources> other =
      Create("[Install]\nCopyFiles=@B.SYS,@c.sys\n", u"Install", u"", 3);
  ASSERT_NE(other, nullptr);
  sources->GetFile(1);  // a cached position, which the appends must keep right
  // Null is accepted and changes nothing.
  sources->AddFiles(nullptr);
  std::unique_ptr<DriverSources> clone = sources->Clone();
  // Each record of the clone is already in the list, so nothing is added. Adding the list to
  // itself must likewise end and leave it unchanged.
  sources->AddFiles(clone.get());
  sources->AddFiles(sources.get());
  EXPECT_EQ(Rows(*sources), Rows(*clone));
  // B.SYS equals the b.sys already held, since names ignore case. Only c.sys is appended, and the
  // earlier spelling stays.
  sources->AddFiles(other.get());
  EXPECT_EQ(Rows(*sources),
            (std::vector<std::string>{"a.sys|0||||||0", "b.sys|0||||||0", "c.sys|0||||||0"}));
  EXPECT_EQ(Text(sources->GetFile(2)->name), "c.sys");
  // The clone has its own records: it was taken at two files and does not see the later append.
  EXPECT_EQ(clone->GetFileCount(), 2u);
}

// This equality is what keeps duplicates out of the lists above. Name, subdirectory and disk path
// ignore case, but the platform must match exactly: "x86" differs from "X86".
TEST(DriverSourcesEquality, ComparesNamesFoldersAndPlatform) {
  FileInformation a;
  a.name = u"Drv.SYS";
  a.subdirectory = u"Sub";
  a.sourceDisk.path = u"Disk";
  a.platform = u"X86";
  a.size = 1;
  const struct {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*change)(FileInformation&);
    bool equal;
  } cases[] = {
      {"size, kind, description and tag",
       [](FileInformation& b) {
         b.size = 9;
         b.kind = 1;
         b.sourceDisk.description = u"other";
         b.sourceDisk.tagFile = u"t";
       },
       true},
      {"name, subdirectory and path in another case",
       [](FileInformation& b) {
         b.name = u"drv.sys";
         b.subdirectory = u"SUB";
         b.sourceDisk.path = u"disk";
       },
       true},
      {"platform in another case", [](FileInformation& b) { b.platform = u"x86"; }, false},
      {"another name", [](FileInformation& b) { b.name = u"drv2.sys"; }, false},
      {"another subdirectory", [](FileInformation& b) { b.subdirectory = u"Sub2"; }, false},
      {"another path", [](FileInformation& b) { b.sourceDisk.path = u""; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes a fresh copy, so b differs from a only in the fields that the case sets.
    FileInformation b = a;
    c.change(b);
    EXPECT_EQ(Drovan::IsFileInfoEqual(a, b), c.equal);
  }
}

}  // namespace
