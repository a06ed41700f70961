// File copy against a small offline Windows and driver folders: each step of the look-up chain
// reached in turn (checked by its trace line and by cmp of the target with the file it must come
// from, cabextract for CAB members), the copy flags, the destination look-up, the failure table,
// and hostile names that must reach no directory.
#include "inf/file_copy_op.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error_codes.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_file.h"
#include "fileobj/stream_utils.h"
#include "inf/cab_source.h"
#include "inf/driver_sources.h"
#include "inf/driver_store.h"
#include "inf/engine_callbacks.h"
#include "tests/fileobj/dir_wrappers.h"
#include "tests/inf/install_fixture.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using engine_test::MessageOf;
using engine_test::TraceCapture;
using halvane_test::FailingReadFolder;
using hive_test::Quote;
using hive_test::RunCommand;
using install_test::OfflineWindows;
using install_test::Traced;
using install_test::WriteText;

constexpr const char* kVersion = "[Version]\nSignature=\"$Windows NT$\"\n\n";

bool SameFile(const std::string& a, const std::string& b) {
  int status = -1;
  RunCommand("cmp -s " + Quote(a) + " " + Quote(b), &status);
  return status == 0;
}

// The codes of an error and its causes, outermost first.
std::vector<uint32_t> Chain(const Common::Error& error) {
  std::vector<uint32_t> codes;
  for (Common::Error at = error; at.Code() != 0; at = at.GetCause()) codes.push_back(at.Code());
  return codes;
}

// A host adapter without a host callback: it raises instead of answering.
class RaisingCallback : public Drovan::LocationCallback {
 public:
  std::unique_ptr<ri_dir> RequestFile(const char16_t*) override {
    throw Common::Error(0x5eed0002, 0x1d0195, "no callback");
  }
};

// A volume folder whose new files take a few bytes and then report a full disk.
class FullDiskFile : public posix_file {
 public:
  using posix_file::posix_file;
  void Write(const void* buffer, uint32_t size, uint32_t& count) override {
    posix_file::Write(buffer, size < 8 ? size : 8, count);
    if (good()) SetError(MakeFileError(0x5eed0003, FileErrDiskFull, FileMsgDiskFull));
  }
};

class FullDiskFolder : public posix_dir {
 public:
  using posix_dir::posix_dir;
  rio_dir* Clone() override { return new FullDiskFolder(NarrowPath()); }
  posix_file* OpenPath(const std::string& path, int flags, bool shared, uint32_t mode) override {
    if ((flags & O_CREAT) == 0) return posix_dir::OpenPath(path, flags, shared, mode);
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (descriptor < 0) return posix_dir::OpenPath(path, flags, shared, mode);
    ClearError();
    return new FullDiskFile(descriptor);
  }
};

// The host: hands out the folders it was given, one per request, then none.
class FolderCallback : public Drovan::LocationCallback {
 public:
  explicit FolderCallback(std::vector<std::string> folders, bool failing = false)
      : folders_(std::move(folders)), failing_(failing) {}
  std::unique_ptr<ri_dir> RequestFile(const char16_t* file_name) override {
    requests.push_back(install_test::Narrow(file_name));
    if (requests.size() > folders_.size()) return nullptr;
    const std::string& folder = folders_[requests.size() - 1];
    if (failing_) return std::make_unique<FailingReadFolder>(folder);
    return std::make_unique<posix_dir>(folder);
  }
  std::vector<std::string> requests;

 private:
  std::vector<std::string> folders_;
  bool failing_;
};

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_.Build();
    fs::create_directories(DriverPath(""));
    driver_ = std::make_unique<posix_dir>(DriverPath(""));
  }
  void TearDown() override {
    op_.reset();
    cab_.reset();
    sources_.reset();
    inf_.reset();
  }

  std::string DriverPath(const std::string& relative) const {
    return windows_.ScratchPath("pkg/drv/" + relative);
  }
  std::string Drivers(const std::string& name) const {
    return windows_.WindowsPath("System32/drivers/" + name);
  }

  // The driver's INF "d.inf" in the driver folder, or in the Windows INF directory when
  // `in_inf_dir`; its driver sources are those of [Inst].
  void Prepare(const std::string& body, bool in_inf_dir = false, uint32_t platform = 1) {
    ri_dir* folder = driver_.get();
    std::string path = DriverPath("d.inf");
    if (in_inf_dir) {
      folder = windows_.sources()->GetDevicePathDir(true);
      path = windows_.WindowsPath("inf/d.inf");
    }
    inf_dir_ = folder;
    inf_ = install_test::ParseInfText(path, std::string(kVersion) + body);
    ASSERT_NE(inf_, nullptr);
    Section* const install = inf_->FindSection(u"Inst");
    if (install != nullptr) {
      sources_ = Drovan::CreateDriverSources(folder, nullptr, install, u"d.inf", platform);
    }
    cab_ = Drovan::CreateCabSource(windows_.sources());
    op_ = Drovan::CreateFileCopyOp(windows_.sources(), platform);
    op_->SetLocationCallback(callback_.get());
    op_->SetDriverSources(sources_.get());
    op_->SetCabSource(cab_.get());
  }

  Common::Error Copy(const char16_t* value, const char16_t* inf_name = u"d.inf") {
    return op_->CopyFiles(*inf_, inf_dir_, value, inf_name);
  }

  OfflineWindows windows_;
  std::unique_ptr<posix_dir> driver_;
  ri_dir* inf_dir_ = nullptr;
  std::unique_ptr<Inf> inf_;
  std::unique_ptr<Drovan::DriverSources> sources_;
  std::unique_ptr<Drovan::CabSource> cab_;
  std::unique_ptr<FolderCallback> callback_;
  std::unique_ptr<Drovan::FileCopyOp> op_;
};

TEST_F(FileCopyTest, DriverSourceFoldersInTheirOrder) {
  // a.sys lies in the folder, b.sys in its disk folder, c.sys in both the disk folder and the
  // subdirectory below it (which comes first); the amd64 record of d.sys is not searched on x86.
  WriteText(DriverPath("a.sys"), "a in folder");
  WriteText(DriverPath("disk1/b.sys"), "b in disk folder");
  WriteText(DriverPath("disk1/c.sys"), "c in disk folder");
  WriteText(DriverPath("disk1/sub/c.sys"), "c in subdirectory");
  WriteText(DriverPath("amd64/d.sys"), "d for amd64");
  WriteText(DriverPath("d.sys"), "d in folder");
  TraceCapture trace;
  Prepare(
      "[Inst]\nCopyFiles=Files\n"
      "[Files]\na.sys\nb.sys\nc.sys\nd.sys\n"
      "[DestinationDirs]\nDefaultDestDir=12\n"
      "[SourceDisksNames]\n1=Disk,,,disk1\n2=Amd,,,amd64\n"
      "[SourceDisksFiles]\na.sys=1\nb.sys=1\nc.sys=1,\\sub\\,\n"
      "[SourceDisksFiles.amd64]\nd.sys=2\n");
  const Common::Error error = Copy(u"Files");
  ASSERT_EQ(error.Code(), 0u) << MessageOf(error);
  EXPECT_TRUE(SameFile(Drivers("a.sys"), DriverPath("a.sys")));
  EXPECT_TRUE(SameFile(Drivers("b.sys"), DriverPath("disk1/b.sys")));
  EXPECT_TRUE(SameFile(Drivers("c.sys"), DriverPath("disk1/sub/c.sys")));
  EXPECT_TRUE(SameFile(Drivers("d.sys"), DriverPath("d.sys")));
  EXPECT_TRUE(Traced(Common::EventLevelInfo,
                     "File 'c.sys' has been copied from the additional directory."));
}

TEST_F(FileCopyTest, DriverCachePlainAndInArchives) {
  // For an INF of the Windows INF directory: p.sys lies plain in the driver cache, z.sys only in
  // its archive.
  const std::string cache = windows_.WindowsPath("Driver Cache/");
  WriteText(cache + "p.sys", "plain in cache");
  WriteText(windows_.ScratchPath("cab/z.sys"), "zipped driver bytes");
  int status = -1;
  RunCommand("cd " + Quote(windows_.ScratchPath("cab")) + " && gcab -c -z " +
                 Quote(cache + "driver.cab") + " z.sys",
             &status);
  ASSERT_EQ(status, 0);
  TraceCapture trace;
  Prepare(
      "[Inst]\nCopyFiles=Files\n[Files]\np.sys\nz.sys,,,0\n"
      "[DestinationDirs]\nDefaultDestDir=12\n",
      true);
  const Common::Error error = Copy(u"Files");
  ASSERT_EQ(error.Code(), 0u) << MessageOf(error);
  EXPECT_TRUE(SameFile(Drivers("p.sys"), cache + "p.sys"));
  RunCommand("cabextract -q -p " + Quote(cache + "driver.cab") + " > " +
             Quote(windows_.ScratchPath("expected.sys")));
  EXPECT_TRUE(SameFile(Drivers("z.sys"), windows_.ScratchPath("expected.sys")));
  EXPECT_TRUE(Traced(Common::EventLevelInfo,
                     "File 'p.sys' has been copied from the additional directory."));
  // The cache is not searched for an INF of another folder.
  fs::remove(Drivers("p.sys"));
  Prepare("[Inst]\nCopyFiles=Files\n[Files]\np.sys\n[DestinationDirs]\nDefaultDestDir=12\n");
  EXPECT_EQ(Chain(Copy(u"Files")), (std::vector<uint32_t>{ErrFileCopy, FileErrNotFound}));
}

TEST_F(FileCopyTest, FileInPlaceAndTheDriverStore) {
  // In place: found nowhere else, but the target already holds it.
  WriteText(Drivers("here.sys"), "already in place");
  // In the driver store, under the package folder that the index names for d.inf.
  const std::string store = windows_.WindowsPath("System32/DriverStore/");
  WriteText(store + "FileRepository/d.inf_x86_1234/s.sys", "from the store");
  fs::create_directories(store);
  int status = -1;
  RunCommand(
      "echo '{\"entries\": [{\"name\": \"D.INF\", \"refs\": [\"none\", 0]}], "
      "\"records\": [{\"text\": \"d.inf_x86_1234\"}]}' | python3 " +
          Quote(std::string(HALVANE_SOURCE_DIR) + "/tests/inf/fixtures/driver_store.py") + " " +
          Quote(store) + " > /dev/null",
      &status);
  ASSERT_EQ(status, 0);
  TraceCapture trace;
  Prepare(
      "[Inst]\nCopyFiles=Files\n[Files]\nhere.sys\ns.sys\n"
      "[DestinationDirs]\nDefaultDestDir=12\n",
      true);
  const Common::Error error = Copy(u"Files");
  ASSERT_EQ(error.Code(), 0u) << MessageOf(error);
  EXPECT_EQ(install_test::ReadText(Drivers("here.sys")), "already in place");
  EXPECT_TRUE(Traced(Common::EventLevelInfo, "Skip 'here.sys': file already exists."));
  EXPECT_TRUE(SameFile(Drivers("s.sys"), store + "FileRepository/d.inf_x86_1234/s.sys"));
  EXPECT_TRUE(Traced(Common::EventLevelInfo,
                     "File 's.sys' has been copied from the additional directory."));

  // The INF directory reached through another directory object is the same folder.
  fs::remove(Drivers("s.sys"));
  Prepare(
      "[Inst]\nCopyFiles=Files\n[Files]\nhere.sys\ns.sys\n"
      "[DestinationDirs]\nDefaultDestDir=12\n",
      true);
  const std::unique_ptr<rio_dir> again(windows_.sources()->GetWindowsDir()->OpenDir(u"INF"));
  ASSERT_NE(again, nullptr);
  inf_dir_ = again.get();
  const Common::Error through_another = Copy(u"Files");
  ASSERT_EQ(through_another.Code(), 0u) << MessageOf(through_another);
  EXPECT_TRUE(SameFile(Drivers("s.sys"), store + "FileRepository/d.inf_x86_1234/s.sys"));

  // The package is looked up once per INF: a later file of the same install does not read the
  // index again.
  fs::remove(store + "infstor.dat");
  fs::remove(Drivers("s.sys"));
  ASSERT_EQ(Copy(u"Files").Code(), 0u);
  EXPECT_TRUE(SameFile(Drivers("s.sys"), store + "FileRepository/d.inf_x86_1234/s.sys"));

  // An index without its second file is an error of the store, raised through.
  fs::remove(Drivers("s.sys"));
  Prepare(
      "[Inst]\nCopyFiles=Files\n[Files]\nhere.sys\ns.sys\n"
      "[DestinationDirs]\nDefaultDestDir=12\n",
      true);
  try {
    Common::DiscardError(Copy(u"Files"));
    ADD_FAILURE() << "no error raised";
  } catch (const Common::Error& raised) {
    EXPECT_EQ(raised.Code(), ErrDriverStoreDb);
  }
}

TEST_F(FileCopyTest, TheHostIsAskedUntilAFolderHoldsTheFile) {
  WriteText(windows_.ScratchPath("host2/h.sys"), "from the host");
  fs::create_directories(windows_.ScratchPath("host1"));
  callback_ = std::make_unique<FolderCallback>(
      std::vector<std::string>{windows_.ScratchPath("host1"), windows_.ScratchPath("host2")});
  TraceCapture trace;
  Prepare("[DestinationDirs]\nDefaultDestDir=12\n");
  const Common::Error error = Copy(u"@h.sys");
  ASSERT_EQ(error.Code(), 0u) << MessageOf(error);
  EXPECT_EQ(callback_->requests, (std::vector<std::string>{"h.sys", "h.sys"}));
  EXPECT_TRUE(SameFile(Drivers("h.sys"), windows_.ScratchPath("host2/h.sys")));
  EXPECT_TRUE(Traced(Common::EventLevelInfo,
                     "File 'h.sys' has been copied from user the specified directory."));

  // A host that runs out of folders, and no host at all: the file does not exist.
  for (bool with_host : {true, false}) {
    callback_ = with_host ? std::make_unique<FolderCallback>(
                                std::vector<std::string>{windows_.ScratchPath("host1")})
                          : nullptr;
    Prepare("[DestinationDirs]\nDefaultDestDir=12\n");
    const Common::Error missing = Copy(u"@none.sys");
    EXPECT_EQ(Chain(missing), (std::vector<uint32_t>{ErrFileCopy, FileErrNotFound}));
    EXPECT_EQ(MessageOf(missing.GetCause()), "The specified file does not exist.");
    if (with_host) {
      EXPECT_EQ(callback_->requests.size(), 2u);
    }
  }
  // What the callback raises passes through unchanged.
  RaisingCallback raising;
  Prepare("[DestinationDirs]\nDefaultDestDir=12\n");
  op_->SetLocationCallback(&raising);
  try {
    Common::DiscardError(Copy(u"@none.sys"));
    ADD_FAILURE() << "no error raised";
  } catch (const Common::Error& raised) {
    EXPECT_EQ(raised.Code(), 0x1d0195u);
  }
}

TEST_F(FileCopyTest, AReadErrorEndsTheChainAndLeavesNoPartialTarget) {
  // A file that fails to read after its first block, in the driver's own folder and in the host's
  // folder: the read error is the copy's failure, traced with the file's name, no later place is
  // asked (the host would give a good copy), and the target the copy began is gone.
  WriteText(windows_.ScratchPath("good/big.sys"), "a good copy");
  for (bool in_driver_folder : {true, false}) {
    SCOPED_TRACE(in_driver_folder ? "driver folder" : "host folder");
    const std::string folder = in_driver_folder ? DriverPath("") : windows_.ScratchPath("host/");
    WriteText(folder + "big.sys", std::string(100000, 'x'));
    if (in_driver_folder) driver_ = std::make_unique<FailingReadFolder>(DriverPath(""));
    callback_ = std::make_unique<FolderCallback>(
        std::vector<std::string>{in_driver_folder ? windows_.ScratchPath("good")
                                                  : windows_.ScratchPath("host")},
        !in_driver_folder);
    TraceCapture trace;
    Prepare("[DestinationDirs]\nDefaultDestDir=12\n");
    const Common::Error error = Copy(u"@big.sys");
    EXPECT_EQ(Chain(error), (std::vector<uint32_t>{ErrFileCopy, ErrFileCopy, FileErrRead}));
    EXPECT_EQ(MessageOf(error.GetCause()), "Cannot read source file 'big.sys'.");
    ASSERT_EQ(trace.Errors().size(), 1u);
    EXPECT_EQ(trace.Errors()[0].level, Common::EventLevelError);
    EXPECT_EQ(trace.Errors()[0].message, "Cannot read source file 'big.sys'.");
    EXPECT_EQ(trace.Errors()[0].cause, FileErrRead);
    EXPECT_EQ(callback_->requests.size(), in_driver_folder ? 0u : 1u);
    EXPECT_FALSE(fs::exists(Drivers("big.sys")));
    fs::remove(folder + "big.sys");
  }
}

TEST_F(FileCopyTest, AFailedWriteLeavesNoPartialTarget) {
  // The volume's disk is full: the copy raises its write error, and the target it began is gone.
  WriteText(DriverPath("w.sys"), std::string(100000, 'w'));
  WriteText(Drivers("w.sys"), "an older version");
  HostVolumeDir root(std::make_unique<FullDiskFolder>(windows_.VolumePath("")));
  const std::unique_ptr<WinSources> sources = CreateWinSources(&root, u"WINDOWS");
  Prepare("[DestinationDirs]\nDefaultDestDir=12\n");
  const std::unique_ptr<Drovan::FileCopyOp> op = Drovan::CreateFileCopyOp(sources.get(), 1);
  try {
    const Common::Error returned = op->CopyFiles(*inf_, driver_.get(), u"@w.sys", u"d.inf");
    ADD_FAILURE() << "no error raised: " << MessageOf(returned.GetCause()) << returned.Code();
  } catch (const Common::Error& raised) {
    EXPECT_EQ(raised.Code(), ErrFileCopy);
    EXPECT_EQ(MessageOf(raised), "Cannot write target file 'w.sys'.");
  }
  EXPECT_FALSE(fs::exists(Drivers("w.sys")));
}

TEST_F(FileCopyTest, AFileIsNeverCopiedOntoItself) {
  // The INF of the INF directory copies itself into the INF directory (17).
  TraceCapture trace;
  Prepare("[Inst]\nCopyFiles=@d.inf\n[DestinationDirs]\nDefaultDestDir=17\n", true);
  const std::string before = install_test::ReadText(windows_.WindowsPath("inf/d.inf"));
  ASSERT_EQ(Copy(u"@d.inf").Code(), 0u);
  EXPECT_EQ(install_test::ReadText(windows_.WindowsPath("inf/d.inf")), before);
  EXPECT_TRUE(Traced(Common::EventLevelInfo, "Skip 'd.inf': file already exists."));
}

TEST_F(FileCopyTest, CopyFlags) {
  WriteText(DriverPath("f.sys"), "new content");
  const struct {
    const char* flags;
    bool target_exists;
    bool copied;
  } cases[] = {
      {"0x00000010", true, false}, {"16", true, false},   {"0x10", false, true},
      {"0x400", false, false},     {"0x400", true, true}, {"0", true, true},
      {"0x3eb", true, true},  // other bits are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + (c.target_exists ? " existing" : " missing"));
    fs::remove(Drivers("t.sys"));
    if (c.target_exists) WriteText(Drivers("t.sys"), "old content");
    TraceCapture trace;
    Prepare(std::string("[Files]\nt.sys,f.sys,,") + c.flags +
            "\n[DestinationDirs]\nDefaultDestDir=12\n");
    ASSERT_EQ(Copy(u"Files").Code(), 0u);
    EXPECT_EQ(SameFile(Drivers("t.sys"), DriverPath("f.sys")), c.copied);
    EXPECT_EQ(Traced(Common::EventLevelDebug, "File 'Files:f.sys' skipped."), !c.copied);
  }
}

TEST_F(FileCopyTest, DestinationDirectories) {
  WriteText(DriverPath("f.sys"), "f");
  fs::create_directories(windows_.WindowsPath("System32/drivers/sub"));
  fs::create_directories(windows_.WindowsPath("System32/spool/drivers/color"));
  const struct {
    const char* entry;
    const char* target;
  } cases[] = {
      {"12", "System32/drivers/f.sys"},
      {"12,sub", "System32/drivers/sub/f.sys"},
      {"12,\\sub", "System32/drivers/sub/f.sys"},
      {"11", "System32/f.sys"},
      {"10", "f.sys"},
      {"17", "inf/f.sys"},
      {"23", "System32/spool/drivers/color/f.sys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // The "@" form takes DefaultDestDir even when an entry carries the file's name.
    Prepare(std::string("[Files]\nf.sys\n[DestinationDirs]\nf.sys=11,wrong\nFiles=") + c.entry +
            "\nDefaultDestDir=" + c.entry + "\n");
    ASSERT_EQ(Copy(u"Files").Code(), 0u);
    EXPECT_TRUE(SameFile(windows_.WindowsPath(c.target), DriverPath("f.sys")));
    fs::remove(windows_.WindowsPath(c.target));
    ASSERT_EQ(Copy(u"@f.sys").Code(), 0u);
    EXPECT_TRUE(SameFile(windows_.WindowsPath(c.target), DriverPath("f.sys")));
    fs::remove(windows_.WindowsPath(c.target));
  }
}

TEST_F(FileCopyTest, FailureTable) {
  WriteText(DriverPath("f.sys"), "f");
  const struct {
    const char* inf;
    const char16_t* value;
    std::vector<uint32_t> chain;
    const char* cause_message;
    const char* trace;  // a line traced on the way, with its code
    uint32_t trace_code;
  } cases[] = {
      {"[DestinationDirs]\nDefaultDestDir=12\n",
       u"Missing",
       {ErrFileCopy, FileErrOpen},
       "Error occurred while opening the file.",
       nullptr,
       0},
      {"[Files]\nf.sys\n",
       u"Files",
       {ErrFileCopy, FileErrOpen},
       "Destination of driver files is not specified in section 'Files'.",
       nullptr,
       0},
      {"[Files]\nf.sys\n[DestinationDirs]\nOther=12\n",
       u"Files",
       {ErrFileCopy, FileErrCorrupt},
       "The file is corrupted.",
       "CopyFiles(Files): Unable to find destination for this file",
       0x1d019a},
      {"[Files]\nf.sys\n[DestinationDirs]\nFiles=13,x\n",
       u"Files",
       {ErrFileCopy, FileErrOpen},
       "Error occurred while opening the file.",
       "CopyFiles(Files): Failed to open target dir '13/x'",
       0x1d0196},
      {"[Files]\nf.sys\n[DestinationDirs]\nFiles=012\n",
       u"Files",
       {ErrFileCopy, FileErrOpen},
       "Error occurred while opening the file.",
       "CopyFiles(Files): Failed to open target dir '012/'",
       0x1d0196},
      {"[Files]\nf.sys,,,\n[DestinationDirs]\nFiles=12\n",
       u"Files",
       {ErrFileCopy, FileErrCorrupt},
       "The file is corrupted.",
       nullptr,
       0},
      {"[Files]\nf.sys,,,zz\n[DestinationDirs]\nFiles=12\n",
       u"Files",
       {ErrFileCopy, FileErrCorrupt},
       "The file is corrupted.",
       nullptr,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inf);
    TraceCapture trace;
    Prepare(c.inf);
    const Common::Error error = Copy(c.value);
    EXPECT_EQ(Chain(error), c.chain);
    EXPECT_EQ(MessageOf(error.GetCause()), c.cause_message);
    if (c.trace != nullptr) {
      bool found = false;
      for (const auto& line : trace.Lines())
        found |= line.text == c.trace && line.id == c.trace_code;
      EXPECT_TRUE(found) << c.trace;
    }
  }
  // No DestinationDirs is traced as an error.
  {
    TraceCapture trace;
    Prepare("[Files]\nf.sys\n");
    Common::DiscardError(Copy(u"Files"));
    ASSERT_EQ(trace.Errors().size(), 1u);
    EXPECT_EQ(trace.Errors()[0].level, Common::EventLevelError);
  }
  // An empty value: 0x1d0002 without a text, its text traced at level 1.
  {
    TraceCapture trace;
    Prepare("[DestinationDirs]\nDefaultDestDir=12\n");
    const Common::Error empty = Copy(u"");
    EXPECT_EQ(Chain(empty), (std::vector<uint32_t>{ErrInvalidArgument}));
    EXPECT_EQ(MessageOf(empty), "");
    ASSERT_EQ(trace.Errors().size(), 1u);
    EXPECT_EQ(trace.Errors()[0].message, "Empty file section name was specified for copying.");
  }
  // A target that cannot be created is raised, after the files before it stayed copied.
  Prepare("[Files]\nf.sys\n[DestinationDirs]\nFiles=12,nosuchdir\n");
  try {
    Common::DiscardError(Copy(u"Files"));
    ADD_FAILURE() << "no error raised";
  } catch (const Common::Error& raised) {
    EXPECT_EQ(raised.Code(), ErrFileCopy);
    EXPECT_EQ(MessageOf(raised), "Cannot create target file 'f.sys'.");
  }
}

// Every entry of the scratch tree whose name shows that a hostile name reached a directory.
std::vector<std::string> Escaped(const OfflineWindows& windows) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(windows.ScratchPath(""))) {
    const std::string name = entry.path().filename().string();
    if (name.find("pwn") != std::string::npos || name.find("outside") != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\\') != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

TEST_F(FileCopyTest, HostileNamesReachNoDirectory) {
  WriteText(DriverPath("good.sys"), "good");
  WriteText(DriverPath("x"), "x");
  fs::create_directories(windows_.ScratchPath("tmp"));
  const struct {
    const char* inf;
    const char16_t* value;
  } cases[] = {
      {"[Files]\n..\\..\\pwn.sys,good.sys\n", u"Files"},
      {"[Files]\n/tmp/pwn,good.sys\n", u"Files"},
      {"[Files]\ngood.sys,..\\..\\pwn.sys\n", u"Files"},
      {"[Files]\nc:pwn.sys,good.sys\n", u"Files"},
      {"[Files]\n..,good.sys\n", u"Files"},
      {"", u"@..\\x"},
      {"", u"@/tmp/pwn"},
      {"[Files]\ngood.sys\n[DestinationDirs]\nFiles=12,..\\..\\..\\outside\n", u"Files"},
      {"[Files]\ngood.sys\n[DestinationDirs]\nFiles=12,sub/../../outside\n", u"Files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(install_test::Narrow(c.value) + " " + c.inf);
    std::string inf = c.inf;
    if (inf.find("[DestinationDirs]") == std::string::npos) {
      inf += "[DestinationDirs]\nDefaultDestDir=12\n";
    }
    Prepare(inf);
    const Common::Error error = Copy(c.value);
    EXPECT_EQ(Chain(error), (std::vector<uint32_t>{ErrFileCopy, ErrInfContent}));
  }
  // A source folder that climbs out of the driver folder is refused by the driver sources.
  WriteText(windows_.ScratchPath("pkg/pwn.sys"), "outside the driver folder");
  try {
    Prepare(
        "[Inst]\nCopyFiles=Files\n[Files]\npwn.sys\n[DestinationDirs]\nDefaultDestDir=12\n"
        "[SourceDisksNames]\n1=Disk,,,..\\..\\..\n[SourceDisksFiles]\npwn.sys=1\n");
    ADD_FAILURE() << "the driver sources took the path";
  } catch (const Common::Error& raised) {
    EXPECT_EQ(raised.Code(), ErrInfContent);
  }
  EXPECT_FALSE(fs::exists(Drivers("pwn.sys")));
  fs::remove(windows_.ScratchPath("pkg/pwn.sys"));
  EXPECT_EQ(Escaped(windows_), std::vector<std::string>{});
  EXPECT_EQ(windows_.SentinelEntries(), std::vector<std::string>{});
}

TEST_F(FileCopyTest, HostileCorpusInfs) {
  HALVANE_REQUIRE_CORPUS(corpus);
  for (const char* name :
       {"hostile__copyfiles_traversal.inf", "hostile__destinationdirs_traversal.inf",
        "hostile__source_traversal.inf"}) {
    SCOPED_TRACE(name);
    const std::string text = install_test::ReadText(corpus + "/inf/" + name);
    ASSERT_FALSE(text.empty());
    for (const char* file : {"hostile.sys", "good.sys", "fwd.sys", "dot.sys", "sub.sys"}) {
      WriteText(DriverPath(file), file);
    }
    // Each CopyFiles value of the install section, as the install of a section runs them: a
    // content error must come, from the driver sources or from the copy.
    std::unique_ptr<Inf> inf = install_test::ParseInfText(DriverPath("h.inf"), text);
    ASSERT_NE(inf, nullptr);
    Section* const install = inf->FindSection(u"Dev_Inst.NT");
    ASSERT_NE(install, nullptr);
    bool refused = false;
    try {
      const std::unique_ptr<Drovan::DriverSources> sources =
          Drovan::CreateDriverSources(driver_.get(), nullptr, install, u"h.inf", 1);
      const std::unique_ptr<Drovan::FileCopyOp> op =
          Drovan::CreateFileCopyOp(windows_.sources(), 1);
      op->SetDriverSources(sources.get());
      for (int32_t i = 0; i < install->GetEntryCount(); ++i) {
        SectionEntry* const entry = install->GetEntry(i);
        if (std::u16string(entry->GetKey()) != u"CopyFiles") continue;
        for (int32_t field = 0; field < entry->GetFieldCount(); ++field) {
          const std::vector<uint32_t> chain =
              Chain(op->CopyFiles(*inf, driver_.get(), entry->GetField(field), u"h.inf"));
          refused |= chain == std::vector<uint32_t>{ErrFileCopy, ErrInfContent};
        }
      }
    } catch (const Common::Error& raised) {
      refused |= raised.Code() == ErrInfContent;
    }
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(Escaped(windows_), std::vector<std::string>{});
  EXPECT_EQ(windows_.SentinelEntries(), std::vector<std::string>{});
}

}  // namespace
