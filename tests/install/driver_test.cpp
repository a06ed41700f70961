// The library's package object and its file view, over a small package on disk: the view's tree,
// opening files through the view, the callback for files that are missing, sizes, identifiers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fileobj/copy_directory_tree.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "inf/syntax/inf.h"
#include "install/driver_storage.h"
#include "install/private_driver.h"
#include "message_ids.h"
#include "tests/inf/syntax/inf_test_util.h"
#include "tests/inf/syntax/memory_file.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/registry/hive_test_support.h"
#include "tests/registry/reg_test_support.h"

namespace {

using Processor::AutoRef;
using Processor::String;

constexpr const char* kPackageInf = R"([Version]
Signature="$Windows NT$"
CatalogFile=pkg.cat

[Install]
CopyFiles=files.copy

[files.copy]
top.sys
drv.sys
dup.sys

[SourceDisksNames]
1 = "Disk One",,,disk1
2 = "Top Disk",,,

[SourceDisksFiles]
top.sys = 2
drv.sys = 1,x86

[SourceDisksFiles.x86]
dup.sys = 1,x86

[SourceDisksFiles.amd64]
dup.sys = 1,amd64
)";

std::string Utf8(const char16_t* text) { return halvane_test::Utf8(text); }

// The names of a view's entries in listing order, a directory marked with a final '/'.
std::vector<std::string> Listing(i_dir* view) {
  std::vector<std::string> names;
  std::unique_ptr<i_dir::iterator> entry(view->Enumerate());
  for (; entry != nullptr && entry->good(); entry->Next()) {
    names.push_back(Utf8(entry->GetName()) + (entry->GetType() == EntryTypeDirectory ? "/" : ""));
  }
  return names;
}

std::string Content(ri_file* file) {
  std::string out;
  char buffer[256];
  for (;;) {
    uint32_t got = 0;
    file->Read(buffer, sizeof(buffer), got);
    if (got == 0 || file->failed()) break;
    out.append(buffer, got);
  }
  return out;
}

// A package callback that answers every request with the same folder and counts the requests.
class FolderCallback final : public Drovan::DriverCallback {
 public:
  explicit FolderCallback(std::string folder) : folder_(std::move(folder)) {}
  std::unique_ptr<ri_dir> RequestFile(const String& text, Drovan::Driver* driver,
                                      const String& disk, const String& /*name*/) override {
    ++requests;
    EXPECT_TRUE(text.isEmpty());
    EXPECT_NE(driver, nullptr);
    disk.toUTF8String(last_disk);
    if (folder_.empty()) return nullptr;
    return std::make_unique<posix_dir>(folder_);
  }
  std::unique_ptr<ri_dir> RequestDirectory() override { return nullptr; }

  int requests = 0;
  std::string last_disk;

 private:
  std::string folder_;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_test::FillCatalogTexts({MessageId::kFileDoesNotExist, MessageId::kNotLastVolume,
                                MessageId::kEndOfFile, MessageId::kSourceFileNotFound});
    Put("pkg.inf", kPackageInf);
    Put("pkg.cat", "catalog");
    Put("top.sys", "top bytes");
    Put("disk1/x86/drv.sys", "driver bytes");
    Put("disk1/x86/dup.sys", "x86 bytes");
    Put("disk1/amd64/dup.sys", "amd64 bytes");
    folder_ = std::make_unique<posix_dir>(scratch_.path());
  }

  void Put(const std::string& name, const std::string& text) {
    hive_test::RunCommand("mkdir -p \"$(dirname " + hive_test::Quote(scratch_.File(name)) + ")\"");
    hive_test::WriteFile(scratch_.File(name), hive_test::Bytes(text.begin(), text.end()));
  }

  // The package of [Install], the INF parsed with its checksum.
  AutoRef<Drovan::Driver> Create() {
    halvane_test::MemoryFile file(kPackageInf);
    inf_.reset(ParseInf(&file, nullptr, nullptr, InfParseChecksum));
    return Drovan::CreateDriver(u"Maker", u"Model", inf_->FindSection(u"Install"), folder_.get(),
                                u"pkg.inf");
  }

  ri_dir* Root(Drovan::Driver* driver) { return driver->GetSources(nullptr)->GetDirectory(0); }

  hive_test::ScratchDir scratch_;
  std::unique_ptr<posix_dir> folder_;
  std::unique_ptr<Inf> inf_;
};

TEST_F(DriverTest, PackageObject) {
  AutoRef<Drovan::Driver> driver = Create();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(Utf8(String(driver->GetManufacturer()).c_str()), "Maker");
  EXPECT_EQ(Utf8(String(driver->GetModel()).c_str()), "Model");
  String inf_name;
  EXPECT_EQ(driver->GetInf(inf_name), inf_->GetChecksum());
  EXPECT_NE(inf_->GetChecksum(), 0u);
  EXPECT_EQ(inf_name, String(u"pkg.inf"));

  // One folder, whatever the number of source disks; the same object on every call.
  AutoRef<Drovan::Sources> sources = driver->GetSources(nullptr);
  ASSERT_NE(sources, nullptr);
  EXPECT_EQ(sources->GetCount(), 1u);
  EXPECT_EQ(sources->GetDirectory(0), sources->GetDirectory(0));
  EXPECT_EQ(sources->GetDirectory(1), nullptr);

  // The interface ids of the private driver, the driver and the sources, and no other.
  for (uint32_t id :
       {Drovan::InterfaceIdPrivateDriver, Drovan::InterfaceIdDriver, Drovan::InterfaceIdSources}) {
    const Processor::InterfaceRef answer = driver->QueryInterface(id);
    ASSERT_TRUE(answer) << std::hex << id;
    EXPECT_EQ(answer.GetMetaClass()->GetInterfaceId(), id);
    answer.GetMetaClass()->Release(answer.GetObject());
  }
  EXPECT_FALSE(driver->QueryInterface(Drovan::InterfaceIdDriverStorage));
  EXPECT_FALSE(driver->QueryInterface(0));
  EXPECT_EQ(driver->GetMetaClass()->GetInterfaceId(), Drovan::InterfaceIdPrivateDriver);

  // GetSources sets the callback; a later one with null clears it.
  AutoRef<Drovan::PrivateDriver> own(driver.Get(), Processor::kCastRef);
  ASSERT_NE(own, nullptr);
  AutoRef<FolderCallback> callback(new FolderCallback(""), Processor::kAttachRef);
  driver->GetSources(callback.Get());
  EXPECT_EQ(own->GetCallback().Get(), callback.Get());
  driver->GetSources(nullptr);
  EXPECT_EQ(own->GetCallback().Get(), nullptr);
}

TEST_F(DriverTest, NoFileListGivesNoDriverAndATrace) {
  engine_test::TraceCapture traces;
  halvane_test::MemoryFile file(kPackageInf);
  inf_.reset(ParseInf(&file, nullptr, nullptr, 0));
  EXPECT_EQ(Drovan::CreateDriver(u"M", u"D", inf_->FindSection(u"Install"), nullptr, u"pkg.inf"),
            nullptr);
  bool traced = false;
  for (const auto& line : traces.Lines()) {
    traced |= line.level == 1 && line.text == "Unable to enum driver sources from 'pkg.inf'.";
  }
  EXPECT_TRUE(traced);
}

TEST_F(DriverTest, ViewTree) {
  AutoRef<Drovan::Driver> driver = Create();
  ri_dir* root = Root(driver);
  EXPECT_EQ(Listing(root), (std::vector<std::string>{"pkg.inf", "pkg.cat", "top.sys", "disk1/"}));
  std::unique_ptr<i_dir> disk1(root->OpenDir(u"DISK1"));
  ASSERT_NE(disk1, nullptr);
  EXPECT_EQ(Listing(disk1.get()), (std::vector<std::string>{"x86/", "amd64/"}));
  std::unique_ptr<i_dir> x86(root->OpenDir(u"disk1\\x86"));
  ASSERT_NE(x86, nullptr);
  EXPECT_EQ(Listing(x86.get()), (std::vector<std::string>{"drv.sys", "dup.sys"}));
  std::unique_ptr<i_dir> amd64(disk1->OpenDir(u"amd64"));
  EXPECT_EQ(Listing(amd64.get()), (std::vector<std::string>{"dup.sys"}));

  // A trailing separator gives a view of its own without entries; a leading one fails.
  std::unique_ptr<i_dir> trailing(disk1->OpenDir(u"x86\\"));
  ASSERT_NE(trailing, nullptr);
  std::unique_ptr<i_dir> empty(disk1->OpenDir(u"x86\\nothing"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Enumerate(), nullptr);
  EXPECT_EQ(empty->GetError().Code(), FileErrEndOfFile);
  EXPECT_EQ(root->OpenDir(u"\\disk1"), nullptr);
  EXPECT_EQ(root->GetError().Code(), FileErrNotFound);
  EXPECT_EQ(root->OpenDir(u"x86"), nullptr);

  // Stat finds a file wherever it lies; OpenFile by name only at the top or in the view.
  std::unique_ptr<i_dir::iterator> found(root->Stat(u"DRV.SYS"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Utf8(found->GetName()), "drv.sys");
  EXPECT_EQ(root->OpenFile(u"drv.sys", false), nullptr);
  EXPECT_EQ(root->GetError().Code(), FileErrNotFound);
  std::unique_ptr<ri_file> drv(static_cast<ri_dir*>(x86.get())->OpenFile(u"drv.sys", false));
  ASSERT_NE(drv, nullptr);
  EXPECT_EQ(Content(drv.get()), "driver bytes");

  // Paths: the folder's path and the relative path.
  EXPECT_EQ(Utf8(x86->GetPath()), Utf8(folder_->GetPath()) + "/disk1/x86");
  // Relative paths compare exactly: the spelling of the path opened counts.
  std::unique_ptr<i_dir> again(root->OpenDir(u"disk1/x86/"));
  EXPECT_EQ(x86->Compare(again.get()), 0u);
  EXPECT_EQ(x86->Compare(trailing.get()), 2u);  // opened below "DISK1"
  EXPECT_EQ(x86->Compare(amd64.get()), 2u);
  EXPECT_EQ(x86->Compare(folder_.get()), 2u);
}

// One name listed below x86 and below amd64: each view opens its own, by name, iterator and
// identifier.
TEST_F(DriverTest, SameNameInTwoViews) {
  AutoRef<Drovan::Driver> driver = Create();
  for (const auto& [path, bytes] : std::vector<std::pair<const char16_t*, std::string>>{
           {u"disk1/x86", "x86 bytes"}, {u"disk1/amd64", "amd64 bytes"}}) {
    std::unique_ptr<ri_dir> view(static_cast<ri_dir*>(Root(driver)->OpenDir(path)));
    ASSERT_NE(view, nullptr);
    std::unique_ptr<ri_file> by_name(view->OpenFile(u"dup.sys", false));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(Content(by_name.get()), bytes);

    std::unique_ptr<i_dir::iterator> entry(view->Enumerate());
    while (Utf8(entry->GetName()) != "dup.sys") entry->Next();
    std::unique_ptr<ri_file> by_entry(view->OpenFile(entry.get(), false));
    ASSERT_NE(by_entry, nullptr);
    EXPECT_EQ(Content(by_entry.get()), bytes);

    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    ASSERT_NE(id, nullptr);
    std::unique_ptr<ri_dir> copy(static_cast<ri_dir*>(view->OpenDir(u".")));
    view.reset();
    // The identifier outlives the view that made it; a "." copy shares the view's origin.
    std::unique_ptr<i_dir::iterator> again(copy->Stat(id.get()));
    ASSERT_NE(again, nullptr);
    std::unique_ptr<ri_file> by_id(copy->OpenFile(id.get(), false));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(Content(by_id.get()), bytes);
    // Another view refuses it.
    EXPECT_EQ(Root(driver)->Stat(id.get()), nullptr);
    EXPECT_EQ(Root(driver)->GetError().Code(), FileErrNotLastVolume);
  }
}

TEST_F(DriverTest, MissingFileAsksTheCallbackOnce) {
  AutoRef<Drovan::Driver> driver = Create();
  ri_dir* root = Root(driver);
  hive_test::RunCommand("rm " + hive_test::Quote(scratch_.File("top.sys")));

  // No callback: one attempt.
  EXPECT_EQ(root->OpenFile(u"top.sys", false), nullptr);
  EXPECT_EQ(root->GetError().Code(), FileErrNotFound);

  // A callback whose folder lacks the file as well is asked once, not for ever.
  AutoRef<FolderCallback> useless(new FolderCallback(scratch_.File("disk1")),
                                  Processor::kAttachRef);
  driver->GetSources(useless.Get());
  EXPECT_EQ(root->OpenFile(u"top.sys", false), nullptr);
  EXPECT_EQ(root->GetError().Code(), FileErrNotFound);
  EXPECT_EQ(useless->requests, 1);
  EXPECT_EQ(useless->last_disk, "Top Disk");

  // A callback whose folder holds it.
  hive_test::ScratchDir elsewhere;
  hive_test::WriteFile(elsewhere.File("top.sys"), hive_test::Bytes{'o', 'k'});
  AutoRef<FolderCallback> helpful(new FolderCallback(elsewhere.path()), Processor::kAttachRef);
  driver->GetSources(helpful.Get());
  std::unique_ptr<ri_file> file(root->OpenFile(u"top.sys", false));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Content(file.get()), "ok");
  EXPECT_EQ(helpful->requests, 1);
}

// The INF opened through the root whose bytes differ from those parsed: the callback is asked, and
// without a better folder the INF is returned all the same, from its start.
TEST_F(DriverTest, InfWithOtherChecksum) {
  AutoRef<Drovan::Driver> driver = Create();
  std::unique_ptr<ri_file> same(Root(driver)->OpenFile(u"pkg.inf", false));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(Content(same.get()), kPackageInf);
  same.reset();

  Put("pkg.inf", std::string(kPackageInf) + "; changed\n");
  ri_dir* root = Root(driver);
  AutoRef<FolderCallback> callback(new FolderCallback(""), Processor::kAttachRef);
  driver->GetSources(callback.Get());
  std::unique_ptr<ri_file> changed(root->OpenFile(u"pkg.inf", false));
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(callback->requests, 1);
  EXPECT_EQ(Content(changed.get()), std::string(kPackageInf) + "; changed\n");
}

TEST_F(DriverTest, SizesAreMeasuredWhenTheInfGivesNone) {
  engine_test::TraceCapture traces;
  AutoRef<Drovan::Driver> driver = Create();
  std::unique_ptr<i_dir> x86(Root(driver)->OpenDir(u"disk1/x86"));
  std::unique_ptr<i_dir::iterator> entry(x86->Enumerate());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Utf8(entry->GetName()), "drv.sys");
  EXPECT_EQ(entry->GetSize(), std::string("driver bytes").size());
  hive_test::RunCommand("rm " + hive_test::Quote(scratch_.File("disk1/x86/drv.sys")));
  EXPECT_EQ(entry->GetSize(), 0u);
  bool traced = false;
  for (const auto& line : traces.Lines()) {
    traced |= line.level == 3 && line.text == "Cannot find source file 'drv.sys'.";
  }
  EXPECT_TRUE(traced);
}

// The tree copy that staging makes: every file of the package lands in its subfolder, the INF and
// its catalog at the top; files that the package does not list stay behind.
TEST_F(DriverTest, TreeCopyOfThePackage) {
  Put("unlisted.sys", "not in the package");
  AutoRef<Drovan::Driver> driver = Create();
  hive_test::ScratchDir target;
  posix_dir target_root(target.path());
  ASSERT_TRUE(CopyDirectoryTree(&target_root, String(u"pkg"), Root(driver), TreeCopyRecursive,
                                nullptr, nullptr, nullptr));
  EXPECT_EQ(hive_test::RunCommand("cd " + hive_test::Quote(target.File("pkg")) +
                                  " && find . -type f | sort"),
            "./disk1/amd64/dup.sys\n./disk1/x86/drv.sys\n./disk1/x86/dup.sys\n./pkg.cat\n"
            "./pkg.inf\n./top.sys\n");
  EXPECT_EQ(
      hive_test::RunCommand("cat " + hive_test::Quote(target.File("pkg/disk1/amd64/dup.sys"))),
      "amd64 bytes");
}

}  // namespace
