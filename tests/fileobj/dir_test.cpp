// The defaults of the directory interfaces, seen through host-style directories that implement only
// the pure operations, and the directory utilities.
#include "fileobj/dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/minimal_objects.h"

namespace {

using halvane_test::CodeOnly;
using halvane_test::g_minimal_destroyed;
using halvane_test::MessageOf;
using halvane_test::MinimalFile;
using halvane_test::MinimalIdentifier;
using halvane_test::MinimalRiDir;
using halvane_test::MinimalRioDir;

// Runs the default bodies of the directory classes on minimal host objects and judges them by the
// returned value, the error left on the object and the last operation the host recorded.
// DirDefaults gives each test a fresh dir_ and installs the catalog texts that the message checks
// compare against. Many tests plant FileErrRead first, which tells a default that replaces an
// error from one that leaves it alone. Opened directories, files and cloned identifiers belong to
// the caller, hence the unique_ptr around them. The DirUtilities tests work without the fixture.
constexpr const char* kNotSupported = "The operation is not supported.";

class DirDefaults : public ::testing::Test {
 protected:
  void SetUp() override { halvane_test::InstallFileCatalogTexts(); }

  // The directory holds 0x4000e with its catalog message.
  static void ExpectNotSupported(const file_object& object) {
    EXPECT_EQ(object.GetError().Code(), FileErrNotSupported);
    EXPECT_EQ(MessageOf(object.GetError()), kNotSupported);
  }

  MinimalRioDir dir_;
};

TEST_F(DirDefaults, RioDirCloneOpensDot) {
  std::unique_ptr<rio_dir> clone(dir_.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone.get(), &dir_);
  EXPECT_EQ(dir_.last_call(), u"OpenDir .");
  // The clone is a new directory opened at ".", relative to the original, so it records "." as its
  // own path.
  EXPECT_EQ(static_cast<MinimalRioDir*>(clone.get())->path(), u".");
  EXPECT_TRUE(dir_.good());
}

TEST_F(DirDefaults, RiDirCloneIsNullAndKeepsTheError) {
  MinimalRiDir read_only;
  // The planted error must survive: a null result from this Clone neither reports a new error nor
  // clears the old one.
  read_only.SetError(CodeOnly(FileErrRead));
  EXPECT_EQ(read_only.Clone(), nullptr);
  EXPECT_EQ(read_only.GetError().Code(), FileErrRead);
  EXPECT_EQ(read_only.last_call(), u"");  // nothing was opened
}

TEST_F(DirDefaults, OpenKnownDirIsNotSupportedAtEveryLevel) {
  MinimalRiDir read_only;
  // Each row pairs a call with the object whose error it should set. The qualified calls bypass
  // virtual dispatch, so the si_dir and i_dir bodies run even though a more derived class
  // overrides them.
  const struct {
    const char* level;
    file_object& object;
    std::function<i_dir*()> call;
  } kCalls[] = {
      {"rio_dir", dir_, [&] { return dir_.OpenKnownDir(KnownDirTemp); }},
      {"ri_dir", read_only, [&] { return read_only.OpenKnownDir(KnownDirTemp); }},
      {"si_dir", read_only, [&] { return read_only.si_dir::OpenKnownDir(KnownDirTemp); }},
      {"i_dir", read_only, [&] { return read_only.i_dir::OpenKnownDir(KnownDirTemp); }},
  };
  for (const auto& entry : kCalls) {
    SCOPED_TRACE(entry.level);
    // Three rows share read_only. Without this, the error left by one row would let the next pass
    // even if its call reported nothing.
    entry.object.ClearError();
    EXPECT_EQ(entry.call(), nullptr);
    ExpectNotSupported(entry.object);
  }
}

TEST_F(DirDefaults, Queries) {
  EXPECT_EQ(dir_.GetFlags(), 137u);
  // Both slashes are accepted as separators, while GetSeparator names only the backslash.
  EXPECT_TRUE(dir_.IsSeparator(u'\\'));
  EXPECT_TRUE(dir_.IsSeparator(u'/'));
  EXPECT_FALSE(dir_.IsSeparator(u':'));
  EXPECT_EQ(dir_.GetSeparator(), u'\\');
  EXPECT_FALSE(dir_.QueryFlag());
  EXPECT_EQ(dir_.GetPath(), nullptr);
  EXPECT_EQ(dir_.Reserved1(7, true), 0u);
  const ReservedPair pair = dir_.Reserved2();
  EXPECT_EQ(pair.first, nullptr);
  EXPECT_EQ(pair.second, nullptr);
  EXPECT_EQ(dir_.Reserved3(), 0u);
  dir_.Rearm();
  // None of the queries above may leave an error behind, even where the answer is null or zero.
  EXPECT_TRUE(dir_.good());
}

// Control on a directory replaces a pending error, through either side of a rio_dir; the
// file_object default keeps it.
TEST_F(DirDefaults, ControlReplacesAPendingError) {
  RequestSetTimes request;
  // dir_ has a single file_object part, since it converts to file_object& without ambiguity. Both
  // casts therefore lead to the same error state, and the check on dir_ sees what either call did.
  for (file_object* side : {static_cast<file_object*>(static_cast<i_dir*>(&dir_)),
                            static_cast<file_object*>(static_cast<o_dir*>(&dir_))}) {
    dir_.SetError(CodeOnly(FileErrRead));
    side->Control(&request.header);
    ExpectNotSupported(dir_);
  }
  dir_.SetError(CodeOnly(FileErrRead));
  static_cast<o_dir&>(dir_).Control(&request.header);
  ExpectNotSupported(dir_);

  MinimalRiDir read_only;
  read_only.SetError(CodeOnly(FileErrRead));
  read_only.Control(&request.header);
  ExpectNotSupported(read_only);

  halvane_test::MinimalIterator entry;
  entry.SetError(CodeOnly(FileErrRead));
  entry.Control(&request.header);
  EXPECT_EQ(entry.GetError().Code(), FileErrRead);
  // With no error pending the same call does report, so the earlier result came from keeping the
  // first error and not from ignoring the request.
  entry.ClearError();
  entry.Control(&request.header);
  ExpectNotSupported(entry);
}

TEST_F(DirDefaults, GetSpaceZeroesAllThree) {
  // Nonzero starting values prove that the call itself writes the zeros.
  uint64_t total = 1, free = 2, available = 3;
  dir_.GetSpace(&total, &free, &available);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(available, 0u);
  ExpectNotSupported(dir_);
}

TEST_F(DirDefaults, GetLabelWritesOnlyWhenThereIsRoom) {
  // The second argument counts characters including the terminator. Size 0 leaves 'x' alone; size
  // 1 puts the terminator in buffer[0] and must not touch 'y' in buffer[1].
  char16_t buffer[2] = {u'x', u'y'};
  dir_.GetLabel(buffer, 0);
  EXPECT_EQ(buffer[0], u'x');
  ExpectNotSupported(dir_);
  dir_.ClearError();
  dir_.GetLabel(buffer, 1);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(buffer[1], u'y');
  ExpectNotSupported(dir_);
}

TEST_F(DirDefaults, WriteOperationsWithoutAnImplementationAreNotSupported) {
  FileAttributes attributes{0, 0644};
  // The lambdas take o_dir&, so names and overloads are looked up in o_dir. SetAttributes appears
  // twice because the pointer and the number select different overloads.
  const std::function<void(o_dir&)> kCalls[] = {
      [](o_dir& d) { d.Link(u"a", u"b"); },
      [](o_dir& d) { d.Symlink(u"a", u"../b", EntryTypeSymlink, 0); },
      [&](o_dir& d) { d.SetAttributes(u"a", &attributes); },
      [](o_dir& d) { d.SetAttributes(u"a", 0x20u); },
      [](o_dir& d) { d.Chmod(u"a", 0600); },
      [](o_dir& d) { d.Chown(u"a", 0, 0); },
      [](o_dir& d) { d.MakeNode(u"a", EntryTypeFifo, 0600, 0, 0); },
  };
  for (const auto& call : kCalls) {
    // Planted again before every call, so a result cannot be left over from the previous one and
    // each default is seen to replace a pending error.
    dir_.SetError(CodeOnly(FileErrRead));
    call(dir_);
    ExpectNotSupported(dir_);
  }
  dir_.ClearError();
  dir_.SetNotification(nullptr);
  ExpectNotSupported(dir_);
}

// The o_dir entries of a rio_dir reach its own declarations, and the write-side openings are the
// read-write ones seen from their write side.
TEST_F(DirDefaults, WriteSideOpenings) {
  o_dir& write_side = dir_;
  EXPECT_EQ(write_side.OpenFileForWrite(u"f", true), nullptr);
  EXPECT_EQ(dir_.last_call(), u"OpenFileForWrite f");

  std::unique_ptr<ro_file> created(write_side.CreateFileForWrite(u"new", false, nullptr));
  EXPECT_EQ(dir_.last_call(), u"CreateFileRW new");
  ASSERT_NE(created, nullptr);
  // The write-side pointer leads back to the full MinimalFile, the object that CreateFileRW made.
  EXPECT_NE(dynamic_cast<MinimalFile*>(created.get()), nullptr);
  // A failed creation must come through the conversion to the write side as a plain null.
  dir_.set_create_fails(true);
  EXPECT_EQ(write_side.CreateFileForWrite(u"new", false, nullptr), nullptr);

  std::unique_ptr<ro_dir> sub(write_side.OpenDirForWrite(u"sub"));
  ASSERT_NE(sub, nullptr);
  // The cast back from ro_dir succeeds only if the write-side opening returned a whole read-write
  // directory.
  auto* const minimal_sub = dynamic_cast<MinimalRioDir*>(sub.get());
  ASSERT_NE(minimal_sub, nullptr);
  EXPECT_EQ(minimal_sub->path(), u"sub");

  const char16_t* path = u"a\\b";
  std::unique_ptr<ro_dir> parent(write_side.OpenParentForWrite(&path));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(dir_.last_call(), u"OpenDir a\\b");
}

TEST_F(DirDefaults, ResolveIdentifierOpensDotAndClonesTheIdentifier) {
  ResolvedIdentifier resolved = dir_.ResolveIdentifier(nullptr, 0);
  std::unique_ptr<i_dir> first(resolved.dir);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dynamic_cast<MinimalRioDir*>(first.get())->path(), u".");
  EXPECT_EQ(resolved.identifier, nullptr);

  MinimalIdentifier id;
  // Overwriting resolved loses nothing, because first already owns the directory from the earlier
  // call.
  resolved = dir_.ResolveIdentifier(&id, 0);
  std::unique_ptr<i_dir> second(resolved.dir);
  std::unique_ptr<file_identifier> clone(resolved.identifier);
  EXPECT_NE(second, nullptr);
  ASSERT_NE(clone, nullptr);
  // The caller gets an identifier of its own to delete, while id stays with the test.
  EXPECT_NE(clone.get(), &id);
  EXPECT_TRUE(dir_.good());
}

TEST_F(DirDefaults, ResolveIdentifierReportsAFailedCloneAsOutOfMemory) {
  MinimalIdentifier id(/*clone_fails=*/true);
  // The counter is global and shared by the tests, so only the difference from this value means
  // anything.
  const int destroyed = g_minimal_destroyed;
  const ResolvedIdentifier resolved = dir_.ResolveIdentifier(&id, 0);
  EXPECT_EQ(resolved.dir, nullptr);
  EXPECT_EQ(resolved.identifier, nullptr);
  EXPECT_EQ(g_minimal_destroyed, destroyed + 1);  // the opened directory was deleted
  EXPECT_EQ(dir_.GetError().Code(), FileErrNoMemory);
  EXPECT_EQ(MessageOf(dir_.GetError()), "Not enough memory to complete the operation.");
}

TEST_F(DirDefaults, ResolveIdentifierStopsWhenTheDirectoryCannotBeOpened) {
  MinimalIdentifier id;
  dir_.set_fail_open_dir(true);
  const ResolvedIdentifier resolved = dir_.ResolveIdentifier(&id, 0);
  EXPECT_EQ(resolved.dir, nullptr);
  EXPECT_EQ(resolved.identifier, nullptr);
  // The error of the failed open stays in place; it is not turned into FileErrNoMemory, and no
  // identifier is handed out without a directory.
  EXPECT_EQ(dir_.GetError().Code(), FileErrOpen);
}

TEST(DirUtilities, OpenSelfGivesAnOwnedHandle) {
  // The casts choose the overload; a null directory gives a null handle.
  EXPECT_EQ(OpenSelf(static_cast<rio_dir*>(nullptr)), nullptr);
  EXPECT_EQ(OpenSelf(static_cast<i_dir*>(nullptr)), nullptr);
  MinimalRioDir dir;
  std::unique_ptr<rio_dir> self(OpenSelf(&dir));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(dir.last_call(), u"OpenDir .");
  MinimalRiDir read_only;
  std::unique_ptr<i_dir> read_self(OpenSelf(&read_only));
  // Clone returns null on a MinimalRiDir, yet OpenSelf still yields a handle for one.
  EXPECT_NE(read_self, nullptr);
}

TEST(DirUtilities, ReleaseDirDeletesThroughTheVirtualDestructor) {
  ReleaseDir(static_cast<i_dir*>(nullptr));
  ReleaseDir(static_cast<o_dir*>(nullptr));
  ReleaseDir(static_cast<rio_dir*>(nullptr));
  const int destroyed = g_minimal_destroyed;
  ReleaseDir(static_cast<i_dir*>(new MinimalRiDir()));
  // Here the object is deleted through its o_dir side, and the complete MinimalRioDir must still
  // be destroyed. With one object per call, the count rises by exactly three.
  ReleaseDir(static_cast<o_dir*>(new MinimalRioDir()));
  ReleaseDir(new MinimalRioDir());
  EXPECT_EQ(g_minimal_destroyed, destroyed + 3);
}

}  // namespace
