// The process-wide current-directory object. It is made once per process, so every case runs in a
// child of its own.
#include "fileobj/current_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "framework/system_locations.h"
#include "tests/fileobj/child_process.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::Narrow;
using halvane_test::RunInChild;
using halvane_test::ScratchDir;

// Each case asks GetCurrentDirObject for the shared object and judges what the child process
// reports. With RunInChild the lambda's string travels back to the parent, where the case compares
// it with an empty string or with the expected path. Anything that should shape the object, such
// as a chdir, has to come before the first GetCurrentDirObject call in that child. The exit case
// looks at the child's status instead. PathOf turns a null directory into readable text, so a
// failed open appears in the report instead of crashing the child.
std::string PathOf(i_dir* dir) { return dir != nullptr ? Narrow(dir->GetPath()) : "(no dir)"; }

TEST(CurrentDir, OneObjectThatIgnoresLaterChdir) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string folder = scratch.path();
  EXPECT_EQ(RunInChild([&] {
              if (chdir(folder.c_str()) != 0) return std::string("chdir failed");
              // This call fixes the path. If the object looked up the working directory again
              // later, the check below would see "/" and not the scratch folder.
              rio_dir* first = GetCurrentDirObject();
              if (chdir("/") != 0) return std::string("chdir failed");
              rio_dir* second = GetCurrentDirObject();
              if (first != second) return std::string("two objects");
              // The reported path ends in a separator, so a folder /tmp/x is expected as /tmp/x/.
              if (PathOf(first) != folder + "/") return "path " + PathOf(first);
              return std::string();
            }),
            "");
}

TEST(CurrentDir, UnreadableWorkingDirectoryGivesTheRoot) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string gone = scratch / "gone";
  EXPECT_EQ(RunInChild([&] {
              // Removing the directory while the process still stands in it leaves a working
              // directory that has no path to read.
              if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 ||
                  rmdir(gone.c_str()) != 0) {
                return std::string("setup failed");
              }
              return PathOf(GetCurrentDirObject());
            }),
            "/");
}

TEST(CurrentDir, OpensAbsolutePathsAndTheTemporaryDirectory) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string folder = scratch.path();
  EXPECT_EQ(RunInChild([&] {
              SystemLocations locations = GetSystemLocations();
              // Only this field changes; the other locations go back as they were read.
              locations.temp_dir = folder.c_str();
              SetSystemLocationsForTesting(locations);
              rio_dir* current = GetCurrentDirObject();
              std::unique_ptr<rio_dir> temp(current->OpenKnownDir(KnownDirTemp));
              std::unique_ptr<rio_dir> proc(current->OpenDir(u"/proc"));
              std::unique_ptr<i_dir::iterator> self(proc->StatSelf());
              std::string report;
              if (PathOf(temp.get()) != folder + "/") report += "temp " + PathOf(temp.get()) + "\n";
              if (!self || self->GetType() != EntryTypeDirectory) report += "no /proc\n";
              return report;
            }),
            "");
}

class Silent : public i_dir::notification {
 public:
  void OnChange(i_dir*) override {}
};

// The exit handler stops the watch thread and destroys the object; an exit that hung or leaked
// would not end with status 0 (the leak checker of the sanitizer build changes the status).
TEST(CurrentDir, ExitStopsTheWatchThread) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string folder = scratch.path();
  const halvane_test::ChildResult child = halvane_test::RunChildThroughExit([&folder](int) {
    GetCurrentDirObject();
    // Opened from the same object as the line above, so exit finds an object that has already had
    // a watched directory.
    rio_dir* watched = GetCurrentDirObject()->OpenDir(halvane_test::Wide(folder).c_str());
    auto* notification = new Silent;
    watched->SetNotification(notification);
    // Gives up the creator's reference; from here on the notification lives only as long as a
    // directory holds it.
    notification->Release();
    delete watched;
  });
  EXPECT_TRUE(child.exited_cleanly()) << child.status;
}

}  // namespace
