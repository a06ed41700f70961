// The local storage, the registration of storages as engine locations without a host, and the
// assistant's folder and files with the resources the archive does or does not hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fileobj/posix_dir.h"
#include "fileobj/resource_file.h"
#include "framework/system_locations.h"
#include "inf/inf_processor.h"
#include "install/assistant.h"
#include "install/driver.h"
#include "install/driver_storage_local.h"
#include "message_ids.h"
#include "tests/inf/run_test_support.h"
#include "tests/inf/syntax/memory_file.h"
#include "tests/inf/syntax/trace_capture.h"
#include "tests/registry/reg_test_support.h"

namespace {

using hive_test::Quote;
using hive_test::RunCommand;
using Processor::AutoRef;

// A storage of the host that never connects and counts the questions for its directory.
class UnconnectedStorage final : public Drovan::DriverStorage {
 public:
  // Returns a reference to the member, so it stays valid as long as the storage does.
  const Processor::String& GetPath() override { return path_; }
  ri_dir* GetDirectory() override {
    // Counted before the null answer, so a test can tell a storage that was asked and had nothing
    // from one that was never asked.
    ++asked;
    return nullptr;
  }
  int asked = 0;

 private:
  // This text reappears in the trace line that the location test looks for.
  Processor::String path_{u"remote"};
};

TEST(LocalDriverStorage, PathIdentityAndReservedOperations) {
  // Without a folder there is no storage: the result is null, not an error.
  EXPECT_EQ(CreateLocalDriverStorage(nullptr), nullptr);
  hive_test::ScratchDir dir;
  auto folder = std::make_unique<posix_dir>(dir.path());
  AutoRef<Drovan::DriverStorage> storage = CreateLocalDriverStorage(folder.get());
  ASSERT_NE(storage, nullptr);
  // Copied to a std::string now, because the folder object is destroyed on the next line.
  const std::string path = engine_test::Utf8(folder->GetPath());
  folder.reset();  // the storage holds its own handle
  ASSERT_NE(storage->GetDirectory(), nullptr);
  const Processor::String& first = storage->GetPath();
  EXPECT_EQ(engine_test::Utf8(Processor::String(first).c_str()), path);
  // Compares addresses, not texts: a second GetPath must hand out the same string object, so
  // references taken earlier remain usable.
  EXPECT_EQ(&storage->GetPath(), &first);

  // Asking for the storage's own interface must lead back to the same object. The reference
  // obtained is given back by hand through its meta class.
  const Processor::InterfaceRef self = storage->QueryInterface(Drovan::InterfaceIdDriverStorage);
  ASSERT_TRUE(self);
  EXPECT_EQ(self.GetObject(), static_cast<void*>(storage.Get()));
  self.GetMetaClass()->Release(self.GetObject());
  // An unknown ID and the ID of another interface both give an empty reference.
  EXPECT_FALSE(storage->QueryInterface(0));
  EXPECT_FALSE(storage->QueryInterface(Drovan::InterfaceIdDriver));
  EXPECT_EQ(storage->GetMetaClass(),
            Processor::InterfaceMetaClass<Drovan::DriverStorage>::Instance());
  EXPECT_EQ(storage->GetReserved1(), 0u);
  EXPECT_EQ(storage->GetReserved2(), 0u);
  EXPECT_EQ(storage->GetReserved3(), 0u);
  EXPECT_TRUE(storage->GetReservedText1().isEmpty());
  EXPECT_TRUE(storage->GetReservedText2().isEmpty());
}

TEST(StorageLocation, WithoutCallbackAStorageWithoutDirectoryIsSkipped) {
  reg_test::FillCatalogTexts({MessageId::kConnectStorageFailed, MessageId::kStorageUsed});
  engine_test::TraceCapture traces;
  std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
  AutoRef<UnconnectedStorage> remote(new UnconnectedStorage, Processor::kAttachRef);
  AddStorageLocation(*engine, remote, nullptr);
  // An empty storage reference is passed over without an error, just like the storage that has no
  // directory.
  AddStorageLocation(*engine, AutoRef<Drovan::DriverStorage>(), nullptr);
  // The directory is asked for once; a skipped storage is not tried again.
  EXPECT_EQ(remote->asked, 1);
  bool traced = false;
  for (const auto& line : traces.Lines()) {
    // The results are or-ed together, so the message may stand anywhere among the traced lines,
    // but level and text must match on the same line.
    traced |= line.level == 2 && line.text == "Failed to connect to driver storage 'remote'.";
  }
  EXPECT_TRUE(traced);

  hive_test::ScratchDir dir;
  posix_dir folder(dir.path());
  AddStorageLocation(*engine, CreateLocalDriverStorage(&folder), nullptr);
  // The storage holds its own handle, so the location is found here through a different object for
  // the same directory.
  EXPECT_TRUE(engine->RemoveLocation(&folder));  // it was registered
}

// The assistant's resources from a stand-in archive, which may lack the program.
bool g_program_missing = false;

// Replaces the resource look-up: known names give a newly allocated memory file, other names null.
// Only the program can be switched off; assistant.inf stays available, which lets a test see
// whether it gets written when the program is missing.
si_file* FakeResources(const char* name) {
  if (std::string(name) == "assistant.inf") return new halvane_test::MemoryFile("[Version]\n");
  if (std::string(name) == "drovan_assistant.exe" && !g_program_missing) {
    return new halvane_test::MemoryFile("MZ program");
  }
  return nullptr;
}

class AssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_test::FillCatalogTexts({MessageId::kResourceMissing, MessageId::kOpenTempDirFailed,
                                MessageId::kExtractResourceFailed});
    saved_hook_ = ResourceOpenHook;
    ResourceOpenHook = &FakeResources;
    saved_ = GetSystemLocations();
    SystemLocations changed = saved_;
    // The locations keep a bare pointer to this text, so it has to live in a member that outlasts
    // SetUp.
    temp_ = dir_.path();
    changed.temp_dir = temp_.c_str();
    SetSystemLocationsForTesting(changed);
  }
  // Runs even after a failed assertion, so neither the hook, the locations nor the missing-program
  // flag leaks into the next test.
  void TearDown() override {
    SetSystemLocationsForTesting(saved_);
    ResourceOpenHook = saved_hook_;
    g_program_missing = false;
  }
  // `find .` prints the directory itself, so an empty temporary directory lists as ".\n".
  std::string Listing() const { return RunCommand("cd " + Quote(temp_) + " && find . | sort"); }

  hive_test::ScratchDir dir_;
  SystemLocations saved_{};
  std::string temp_;
  ResourceOpener saved_hook_ = nullptr;
};

// Each folder goes with its files when its owner does.
TEST_F(AssistantTest, EachCallGetsAFolderOfItsOwn) {
  hive_test::ScratchDir outside;
  run_test::WriteText(outside.File("kept"), "kept");
  {
    // The inner block ends the life of both folder owners, so the checks after it see what their
    // destructors left behind.
    std::list<Drovan::HwIdRank> devices = {Drovan::HwIdRank(1, "A")};
    AssistantFolder first_folder;
    AssistantFolder second_folder;
    Drovan::DriverStorageList storages;
    PrepareAssistantStorage(devices, storages, first_folder);
    PrepareAssistantStorage(devices, storages, second_folder);
    ASSERT_EQ(storages.size(), 2u);
    // One device was there and each call adds one, 1 + 2 = 3; the second pseudo device is not
    // merged with the first.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices.back().ids, std::vector<std::string>{"DisableHWUI_ID"});
    const std::string first =
        engine_test::Utf8(Processor::String(storages.front()->GetPath()).c_str());
    const std::string second =
        engine_test::Utf8(Processor::String(storages.back()->GetPath()).c_str());
    EXPECT_NE(first, second);
    EXPECT_EQ(run_test::ReadText(first + "/drovan_assistant.exe"), "MZ program");
    EXPECT_EQ(run_test::ReadText(second + "/assistant.inf"), "[Version]\n");
    // A link put there is removed, not what it leads to.
    RunCommand("ln -s " + Quote(outside.File("kept")) + " " + Quote(first + "/link"));
    // Drops the storages, and with them their directory handles, before the folders are removed at
    // the end of the block.
    storages.clear();
  }
  EXPECT_EQ(Listing(), ".\n");
  // Had the clean-up followed the link, this file outside the temporary directory would be gone.
  EXPECT_EQ(run_test::ReadText(outside.File("kept")), "kept");
}

// A folder already standing under any name is never written through: the call makes its own.
TEST_F(AssistantTest, PlantedFolderIsNotUsed) {
  // Sets up a folder with an obvious name whose assistant.inf is a dangling link.
  RunCommand("mkdir " + Quote(temp_ + "/assistant") + " && ln -s /nonexistent " +
             Quote(temp_ + "/assistant/assistant.inf"));
  std::list<Drovan::HwIdRank> devices;
  Drovan::DriverStorageList storages;
  AssistantFolder folder;
  PrepareAssistantStorage(devices, storages, folder);
  // readlink prints the target only while the name is still a link, so this shows that the file
  // was neither replaced nor removed.
  EXPECT_EQ(RunCommand("readlink " + Quote(temp_ + "/assistant/assistant.inf")), "/nonexistent\n");
}

TEST_F(AssistantTest, MissingProgramWritesNothing) {
  g_program_missing = true;
  hive_test::ScratchDir target;
  posix_dir folder(target.path());
  // Failures come back as a returned error here, whereas PrepareAssistantStorage throws them.
  const Common::Error error = InstallAssistantFiles(&folder);
  EXPECT_EQ(error.Code(), 0x1d0332u);
  EXPECT_EQ(engine_test::MessageOf(error),
            "Resource 'drovan_assistant.exe' cannot be found in the executable.");
  // assistant.inf could have been written, as its resource exists; the empty folder shows that the
  // program is looked up before the first write.
  EXPECT_EQ(RunCommand("ls -A " + Quote(target.path())), "");
}

// A call that fails once its folder exists still takes the folder away.
TEST_F(AssistantTest, FailedPreparationLeavesNoFolder) {
  g_program_missing = true;
  std::list<Drovan::HwIdRank> devices;
  Drovan::DriverStorageList storages;
  {
    AssistantFolder folder;
    EXPECT_THROW(PrepareAssistantStorage(devices, storages, folder), Common::Error);
    // Proves that the folder had been created when the call failed; without this, the check after
    // the block would also pass if nothing had ever been made.
    EXPECT_NE(Listing(), ".\n");
  }
  EXPECT_EQ(Listing(), ".\n");
  EXPECT_TRUE(storages.empty());
}

TEST_F(AssistantTest, UnusableTemporaryDirectory) {
  SystemLocations changed = saved_;
  // The parent is missing too. The string is a local that must outlive the call below, since the
  // locations hold just its pointer.
  const std::string missing = temp_ + "/missing/deeper";
  changed.temp_dir = missing.c_str();
  SetSystemLocationsForTesting(changed);
  std::list<Drovan::HwIdRank> devices;
  Drovan::DriverStorageList storages;
  AssistantFolder folder;
  try {
    PrepareAssistantStorage(devices, storages, folder);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x1d025cu);
    EXPECT_EQ(engine_test::MessageOf(error), "Failed to open the temporary directory.");
    // The underlying failure is kept as the cause, so the general message does not hide it.
    EXPECT_NE(error.GetCause().Code(), 0u);
  }
  // The failure comes before the pseudo device is added, so the caller's list is unchanged.
  EXPECT_TRUE(devices.empty());
}

// A file that cannot be created in the folder is reported with the resource's name.
TEST_F(AssistantTest, ResourceThatCannotBeWritten) {
  hive_test::ScratchDir target;
  // A dangling link occupies the name of the first resource, so the file cannot be created there.
  RunCommand("ln -s /nonexistent " + Quote(target.File("assistant.inf")));
  posix_dir folder(target.path());
  const Common::Error error = InstallAssistantFiles(&folder);
  // The same code as for an unusable temporary directory; the message text tells the two failures
  // apart.
  EXPECT_EQ(error.Code(), 0x1d025cu);
  EXPECT_EQ(engine_test::MessageOf(error), "Failed to extract the resource 'assistant.inf'.");
  EXPECT_NE(error.GetCause().Code(), 0u);
}

}  // namespace
