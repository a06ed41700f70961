// Directories confined below a root: symbolic links that lead outside it are refused, those that
// stay inside are followed, and no file is written through a link. One fixture of real links is
// walked by every operation, through a posix_dir root and through the host's volume directory, and
// the folder outside must come out byte for byte as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "fileobj/copy_directory_tree.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CommandOutput;
using halvane_test::ScratchDir;

constexpr uint32_t kRefused = 0x40014;

// scratch/outside holds what must never change; scratch/root is the volume, with links of every
// kind.
class LinkFixture {
 public:
  LinkFixture() {
    const std::string s = scratch_.path();
    Run("mkdir -p outside/dir root/real/sub && printf secret > outside/secret && "
        "printf kept > outside/dir/kept && printf inside > root/real/file && "
        "printf second > root/real/second && mkdir src && printf inside > src/file && "
        "ln -s ../outside/secret src/linked && "
        "ln -s " +
        s + "/outside/secret root/abs_file && ln -s " + s +
        "/outside/dir root/abs_dir && "
        "ln -s ../outside/secret root/climb_file && ln -s ../outside/dir root/climb_dir && "
        "ln -s ../../outside/dir root/real/deep_climb && ln -s real root/inside_dir && "
        "ln -s real/file root/inside_file && ln -s " +
        s +
        "/root/real root/abs_inside && "
        "ln -s sub/../../real root/real/round_trip && ln -s loop root/loop");
  }

  std::string Scratch() const { return scratch_.path(); }
  std::string Root() const { return scratch_ / "root"; }
  // Every entry outside the volume with its kind, link text and checksum.
  std::string OutsideState() const {
    return CommandOutput("cd " + scratch_.path() +
                         " && find outside -printf '%p %y %l\\n' | sort && "
                         "find outside -type f -exec sha256sum {} + | sort");
  }
  std::string Read(const std::string& relative) const {
    return CommandOutput("cat " + scratch_.path() + "/" + relative);
  }

 private:
  void Run(const std::string& command) const {
    ASSERT_EQ(system(("cd " + scratch_.path() + " && " + command).c_str()), 0);
  }
  ScratchDir scratch_;
};

enum class Op { kRead, kCreate, kWrite, kMakeDir, kList, kStat, kRenameInto };
enum class Expect { kWorks, kOutside, kThroughLink, kFails };

struct Case {
  const char* name;
  Op op;
  Expect expect;
  // Names that only a plain posix_dir takes as they stand: the volume directory keeps ".." and
  // a leading separator on the volume by itself.
  bool posix_only = false;
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Text(const Common::Error& error) {
  std::u16string text;
  error.GetMessage(text);
  return std::string(text.begin(), text.end());
}

// Carries out `op` on `name` in `dir`; the error it leaves.
Common::Error Apply(rio_dir& dir, Op op, const std::u16string& name) {
  switch (op) {
    case Op::kRead: {
      std::unique_ptr<ri_file> file(dir.OpenFile(name.c_str(), false));
      break;
    }
    case Op::kCreate:
    case Op::kWrite: {
      std::unique_ptr<rio_file> file(op == Op::kCreate
                                         ? dir.CreateFileRW(name.c_str(), false, nullptr)
                                         : dir.OpenFileRW(name.c_str(), false));
      if (file) {
        const Common::Error error = TakeError(dir);
        uint32_t count = 0;
        file->Write("written", 7, count);
        EXPECT_TRUE(file->good());
        return error;
      }
      break;
    }
    case Op::kMakeDir:
      dir.MakeDir(name.c_str(), nullptr);
      break;
    case Op::kList: {
      std::unique_ptr<rio_dir> opened(dir.OpenDir(name.c_str()));
      if (!opened) break;
      std::unique_ptr<i_dir::iterator> entries(opened->Enumerate());
      return TakeError(*opened);
    }
    case Op::kStat: {
      std::unique_ptr<i_dir::iterator> entry(dir.Stat(name.c_str()));
      break;
    }
    case Op::kRenameInto:
      dir.Rename(u"real/second", name.c_str());
      break;
  }
  return TakeError(dir);
}

const Case kCases[] = {
    // Links that leave the volume, absolute or climbing with "..", to files and to folders.
    {"abs_file", Op::kRead, Expect::kOutside},
    {"climb_file", Op::kRead, Expect::kOutside},
    {"abs_dir/kept", Op::kRead, Expect::kOutside},
    {"climb_dir/kept", Op::kWrite, Expect::kOutside},
    {"abs_dir/new", Op::kCreate, Expect::kOutside},
    {"climb_dir/new", Op::kCreate, Expect::kOutside},
    {"real/deep_climb/new", Op::kCreate, Expect::kOutside},
    {"abs_dir/sub", Op::kMakeDir, Expect::kOutside},
    {"abs_dir", Op::kList, Expect::kOutside},
    {"climb_dir/kept", Op::kStat, Expect::kOutside},
    {"abs_dir/moved", Op::kRenameInto, Expect::kOutside},
    // A file is never written through a link, even one to a file of the volume.
    {"abs_file", Op::kCreate, Expect::kThroughLink},
    {"climb_file", Op::kWrite, Expect::kThroughLink},
    {"inside_file", Op::kCreate, Expect::kThroughLink},
    // Links that stay on the volume are followed.
    {"inside_file", Op::kRead, Expect::kWorks},
    {"inside_dir/file", Op::kRead, Expect::kWorks},
    {"abs_inside/file", Op::kRead, Expect::kWorks},
    {"real/round_trip/file", Op::kRead, Expect::kWorks},
    {"inside_dir/new", Op::kCreate, Expect::kWorks},
    {"abs_inside", Op::kList, Expect::kWorks},
    {"inside_dir/moved", Op::kRenameInto, Expect::kWorks},
    {"abs_file", Op::kStat, Expect::kWorks},  // the link itself is described
    {"loop/x", Op::kRead, Expect::kFails},
    // Names that climb out by themselves.
    {"../outside/secret", Op::kRead, Expect::kOutside, true},
    {"real/../../outside/new", Op::kCreate, Expect::kOutside, true},
};

void CheckCases(const std::function<std::unique_ptr<rio_dir>(const LinkFixture&)>& open_volume,
                bool posix) {
  for (const Case& c : kCases) {
    if (c.posix_only && !posix) continue;
    LinkFixture fixture;
    const std::string before = fixture.OutsideState();
    std::unique_ptr<rio_dir> volume = open_volume(fixture);
    const Common::Error error = Apply(*volume, c.op, Wide(c.name));
    SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(static_cast<int>(c.op)));
    switch (c.expect) {
      case Expect::kWorks:
        EXPECT_EQ(error.Code(), 0u) << Text(error);
        break;
      case Expect::kOutside:
        EXPECT_EQ(error.Code(), kRefused);
        EXPECT_NE(Text(error).find("leads outside the volume"), std::string::npos) << Text(error);
        EXPECT_NE(Text(error).find(fixture.Scratch()), std::string::npos) << Text(error);
        break;
      case Expect::kThroughLink:
        EXPECT_EQ(error.Code(), kRefused);
        EXPECT_NE(Text(error).find("is a symbolic link"), std::string::npos) << Text(error);
        break;
      case Expect::kFails:
        EXPECT_NE(error.Code(), 0u);
        break;
    }
    EXPECT_EQ(fixture.OutsideState(), before);
  }
}

TEST(VolumeLinksTest, LinksOutOfARootAreRefusedAndLinksInsideFollowed) {
  CheckCases([](const LinkFixture& f) { return std::make_unique<posix_dir>(f.Root(), f.Root()); },
             true);
}

TEST(VolumeLinksTest, TheHostVolumeDirectoryIsARoot) {
  CheckCases([](const LinkFixture& f) { return HostVolumeDir::OpenVolume(f.Root()); }, false);
}

TEST(VolumeLinksTest, WhatLandsThroughAnInsideLinkIsOnTheVolume) {
  LinkFixture fixture;
  posix_dir root(fixture.Root(), fixture.Root());
  std::unique_ptr<rio_dir> sub(root.OpenDir(u"abs_inside"));
  ASSERT_TRUE(sub);
  std::unique_ptr<rio_file> file(sub->CreateFileRW(u"made", false, nullptr));
  ASSERT_TRUE(file);
  uint32_t count = 0;
  file->Write("made", 4, count);
  file.reset();
  EXPECT_EQ(fixture.Read("root/real/made"), "made");
  // A directory opened from the root keeps the root: its ".." stops there.
  std::unique_ptr<rio_dir> parent(sub->OpenDir(u"../../outside"));
  EXPECT_FALSE(parent);
  EXPECT_EQ(TakeError(*sub).Code(), kRefused);
}

TEST(VolumeLinksTest, ChangesOfAnEntryActOnTheLinkItself) {
  LinkFixture fixture;
  const std::string before = fixture.OutsideState();
  posix_dir root(fixture.Root(), fixture.Root());
  root.Unlink(u"abs_file");
  EXPECT_EQ(TakeError(root).Code(), 0u);
  root.Rename(u"abs_dir", u"renamed");
  EXPECT_EQ(TakeError(root).Code(), 0u);
  root.Chmod(u"climb_dir", 0600);
  EXPECT_NE(TakeError(root).Code(), 0u);
  EXPECT_EQ(fixture.OutsideState(), before);
  EXPECT_TRUE(access((fixture.Root() + "/abs_file").c_str(), F_OK) != 0);
}

TEST(VolumeLinksTest, AnUnconfinedFolderFollowsItsLinks) {
  // The host's own folders (storages, driver folders) are its choice.
  LinkFixture fixture;
  posix_dir folder(fixture.Root());
  std::unique_ptr<ri_file> file(folder.OpenFile(u"abs_dir/kept", false));
  EXPECT_TRUE(file);
}

TEST(VolumeLinksTest, TheTreeCopyLandsBelowTheRoot) {
  const struct {
    const char* subpath;
    bool copied;
    const char* landed;  // the folder where the copy must be found, below the scratch folder
  } kCopies[] = {
      {"abs_dir/tree", false, nullptr},
      {"climb_dir/tree", false, nullptr},
      {"inside_dir/tree", true, "root/real/tree"},
      {"abs_inside/tree", true, "root/real/tree"},
  };
  for (const auto& c : kCopies) {
    SCOPED_TRACE(c.subpath);
    LinkFixture fixture;
    const std::string before = fixture.OutsideState();
    posix_dir root(fixture.Root(), fixture.Root());
    // The source is a folder of the host's, with a link of its own that is followed.
    posix_dir source(fixture.Scratch() + "/src");
    const bool copied = CopyDirectoryTree(&root, Processor::String(Wide(c.subpath).c_str()),
                                          &source, TreeCopyOverwrite, nullptr, nullptr, nullptr);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(fixture.OutsideState(), before);
    if (c.landed != nullptr) {
      EXPECT_EQ(fixture.Read(std::string(c.landed) + "/file"), "inside");
      EXPECT_EQ(fixture.Read(std::string(c.landed) + "/linked"), "secret");
    }
  }
  // A target file that is a link is not written through, even by an overwriting copy.
  LinkFixture fixture;
  const std::string before = fixture.OutsideState();
  ASSERT_EQ(system(("mkdir " + fixture.Root() + "/target && ln -s " + fixture.Scratch() +
                    "/outside/secret " + fixture.Root() + "/target/file")
                       .c_str()),
            0);
  posix_dir root(fixture.Root(), fixture.Root());
  posix_dir source(fixture.Scratch() + "/src");
  EXPECT_FALSE(CopyDirectoryTree(&root, Processor::String(u"target"), &source, TreeCopyOverwrite,
                                 nullptr, nullptr, nullptr));
  EXPECT_EQ(fixture.OutsideState(), before);
}

}  // namespace
