// The union directory over real folders: the first-answer rule, routing of its own iterators and
// identifiers to the member that produced them, the changes and the fanned-in notifications.
#include "fileobj/list_union_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/file_error.h"
#include "fileobj/posix_dir.h"
#include "tests/fileobj/dir_wrappers.h"
#include "tests/fileobj/file_test_support.h"
#include "tests/fileobj/posix_test_util.h"

namespace {

using halvane_test::CountingDir;
using halvane_test::Narrow;
using halvane_test::ReadOnlyDir;
using halvane_test::ReadWholeFile;
using halvane_test::ScratchDir;
using halvane_test::Wide;
using halvane_test::WriteWholeFile;

// Takes ownership of the file and deletes it, so callers pass the result of an open call straight
// in. A null file gives "(null)", which lets a failed open show up as a content mismatch. Reading
// stops at the first read that does not fill the buffer: 300 bytes come as 256 and then 44, while
// exactly 256 bytes need a second read that gives 0.
std::string ReadAll(ri_file* file) {
  std::string content;
  if (file == nullptr) return "(null)";
  char buffer[256];
  uint32_t count = 0;
  do {
    file->Read(buffer, sizeof buffer, count);
    content.append(buffer, count);
  } while (count == sizeof buffer);
  delete file;
  return content;
}

class UnionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane_test::InstallFileCatalogTexts();
    // A fatal failure in SetUp keeps the test body from running, so no test works without its
    // folders.
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_EQ(0, mkdir(first_path().c_str(), 0755));
    ASSERT_EQ(0, mkdir(second_path().c_str(), 0755));
  }

  std::string first_path() const { return scratch_ / "first"; }
  std::string second_path() const { return scratch_ / "second"; }

  // A union over two counting members, which the test can still reach.
  std::unique_ptr<list_union_dir> MakeUnion() {
    // Both pointers are borrowed: the list holds the members, so they may be used only while a
    // union or another reference keeps that list alive.
    first_ = new CountingDir(first_path());
    second_ = new CountingDir(second_path());
    DirList* list = new DirList();
    list->Add(first_).Add(second_);
    return std::make_unique<list_union_dir>(list, nullptr, nullptr);
  }

  // The assertion returns from this helper only. A failed write marks the test as failed, but its
  // body goes on.
  void Put(const std::string& path, const std::string& content) {
    ASSERT_TRUE(WriteWholeFile(path, content)) << path;
  }

  ScratchDir scratch_;
  // Null until MakeUnion runs. Tests that build their own list leave both pointers unset.
  CountingDir* first_ = nullptr;
  CountingDir* second_ = nullptr;
};

// Names and the content of each entry, in enumeration order.
std::vector<std::pair<std::string, std::string>> ListWithContent(list_union_dir& dir) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::unique_ptr<i_dir::iterator> it(dir.Enumerate());
  EXPECT_TRUE(it);
  for (; it && it->good(); it->Next()) {
    // The file is opened by the iterator, not by its name. With "a.inf" in both members, opening
    // by name would give "one" twice, because the first member answers first.
    entries.emplace_back(Narrow(it->GetName()), ReadAll(dir.OpenFile(it.get(), true)));
  }
  // The loop ends on any error, so this tells a walk that reached its end from one that broke off.
  if (it) {
    EXPECT_TRUE(AtEnd(*it)) << it->GetError().Code();
  }
  return entries;
}

// Both members hold "a.inf" with different content, so the expected list proves the order of the
// members as well as the kept duplicate.
TEST_F(UnionTest, EnumeratesAllMembersInOrderWithoutRemovingDuplicates) {
  Put(first_path() + "/a.inf", "one");
  Put(second_path() + "/a.inf", "two");
  auto dir = MakeUnion();
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((Entries{{"a.inf", "one"}, {"a.inf", "two"}}), ListWithContent(*dir));
}

TEST_F(UnionTest, EnumerationSkipsEmptyAndMissingMembersAndStaysAtItsEnd) {
  Put(second_path() + "/b", "b");
  DirList* list = new DirList();
  // The order matters: an empty folder, then one that does not exist, then the only one with an
  // entry. The walk has to pass the first two before it can give "b".
  list->Add(new posix_dir(first_path()))
      .Add(new posix_dir(scratch_ / "missing"))
      .Add(new posix_dir(second_path()));
  list_union_dir dir(list, nullptr, nullptr);
  std::unique_ptr<i_dir::iterator> it(dir.Enumerate());
  ASSERT_TRUE(it);
  ASSERT_TRUE(it->good());
  EXPECT_EQ("b", Narrow(it->GetName()));
  // This step leaves the last member. The second Next below is made on an iterator that is already
  // finished.
  it->Next();
  EXPECT_TRUE(AtEnd(*it));
  it->Next();
  EXPECT_TRUE(AtEnd(*it)) << "a finished walk must not start over";
  EXPECT_EQ(nullptr, it->GetIdentifier());
}

TEST_F(UnionTest, WithoutMembersEveryAnswerIsNotFound) {
  list_union_dir empty(new DirList(), nullptr, nullptr);
  // A null list has to behave just like an empty one, so both go through the same checks.
  list_union_dir none(nullptr, nullptr, nullptr);
  for (list_union_dir* dir : {&empty, &none}) {
    EXPECT_EQ(nullptr, dir->OpenFile(u"a", true));
    EXPECT_EQ(FileErrNotFound, dir->GetError().Code());
    std::unique_ptr<i_dir::iterator> it(dir->Enumerate());
    ASSERT_TRUE(it);
    // OpenFile left a not-found error on the directory just before. Enumerate succeeds as a call
    // and clears it; the missing entries are reported by the iterator instead.
    EXPECT_TRUE(dir->good());
    EXPECT_EQ(FileErrNotFound, it->GetError().Code());
    dir->Unlink(u"a");
    EXPECT_EQ(FileErrNotFound, dir->GetError().Code());
    EXPECT_EQ(137u, dir->GetFlags());
    EXPECT_EQ(u'\\', dir->GetSeparator());
  }
}

TEST_F(UnionTest, OpenFileTakesTheFirstMemberThatHasTheName) {
  Put(second_path() + "/only-second", "second");
  auto dir = MakeUnion();
  EXPECT_EQ("second", ReadAll(dir->OpenFile(u"only-second", true)));
  EXPECT_TRUE(dir->good());
  // The first member failed to find the name before the second one answered. Its error must not
  // stay behind on the member, even though the union's own call succeeded.
  EXPECT_TRUE(first_->good()) << "the member's error is moved, not copied";
  EXPECT_EQ(1, first_->calls("OpenFile(name)"));

  // When no member has the name, the union carries the error and both members are left without
  // one.
  EXPECT_EQ(nullptr, dir->OpenFile(u"nowhere", true));
  EXPECT_EQ(FileErrNotFound, dir->GetError().Code());
  EXPECT_TRUE(first_->good());
  EXPECT_TRUE(second_->good());
}

TEST_F(UnionTest, OpenDirFindsTheFirstMemberWhereTheDirectoryExists) {
  ASSERT_EQ(0, mkdir((second_path() + "/sub").c_str(), 0755));
  auto dir = MakeUnion();
  std::unique_ptr<rio_dir> sub(dir->OpenDir(u"sub"));
  ASSERT_TRUE(sub);
  // A member may return a directory object although the folder does not exist, so getting an
  // object is not enough to stop the search. The path below shows that the second member's folder
  // was chosen.
  EXPECT_EQ(1, first_->calls("OpenDir(name)")) << "the first member was asked and gave an object";
  EXPECT_EQ(second_path() + "/sub/", Narrow(sub->GetPath()));
  EXPECT_EQ(nullptr, dynamic_cast<list_union_dir*>(sub.get()));

  // Compare gives 0 for the same directory, 1 for one inside and 2 for anything else. The
  // subdirectory lies in a later member, so looking at the first member alone would not find it.
  EXPECT_EQ(1u, dir->Compare(sub.get())) << "inside the second member";
  EXPECT_EQ(2u, dir->Compare(&first_->inner())) << "being one member is not being the union";
}

TEST_F(UnionTest, OpenDirOfItselfAndCloneGiveUnionsOverTheSameList) {
  auto dir = MakeUnion();
  std::unique_ptr<rio_dir> self(dir->OpenDir(u"."));
  std::unique_ptr<rio_dir> clone(dir->Clone());
  for (rio_dir* copy : {self.get(), clone.get()}) {
    auto* as_union = dynamic_cast<list_union_dir*>(copy);
    ASSERT_NE(nullptr, as_union);
    EXPECT_EQ(dir->GetList(), as_union->GetList());
    EXPECT_EQ(0u, dir->Compare(copy));
  }
  // The list outlives the union that made it.
  Put(first_path() + "/kept", "kept");
  dir.reset();
  // The original union is gone here, so this read works only if the copy holds its own reference
  // to the list.
  EXPECT_EQ("kept", ReadAll(self->OpenFile(u"kept", true)));
}

TEST_F(UnionTest, UnionsOverDifferentListsCompareMemberByMember) {
  DirList* list = new DirList();
  list->Add(new posix_dir(first_path())).Add(new posix_dir(second_path()));
  auto dir = std::make_unique<list_union_dir>(list, nullptr, nullptr);
  // The same folders in the same order, but in separate list and member objects, so equality
  // cannot come from comparing pointers.
  DirList* same = new DirList();
  same->Add(new posix_dir(first_path())).Add(new posix_dir(second_path()));
  DirList* shorter = new DirList();
  shorter->Add(new posix_dir(first_path()));
  list_union_dir same_dir(same, nullptr, nullptr);
  list_union_dir shorter_dir(shorter, nullptr, nullptr);
  EXPECT_EQ(0u, same_dir.Compare(dir.get()));
  // The shorter list matches the start of the longer one. Checking both directions makes sure that
  // such a partial match does not count as equal, whichever side is asked.
  EXPECT_EQ(2u, same_dir.Compare(&shorter_dir));
  EXPECT_EQ(2u, shorter_dir.Compare(&same_dir));
}

// Every operation on an entry of the union's own iterator or identifier reaches the member that
// produced it, and no other member is asked.
TEST_F(UnionTest, EntriesAreRoutedToTheMemberThatProducedThem) {
  Put(first_path() + "/f1", "from first");
  Put(second_path() + "/f2", "from second");
  auto dir = MakeUnion();
  std::unique_ptr<i_dir::iterator> it(dir->Enumerate());
  ASSERT_TRUE(it && it->good());
  std::vector<std::unique_ptr<file_identifier>> ids;
  // The walk gives the entry of the first member and then that of the second, so the loop variable
  // names the expected producer of the current entry.
  for (CountingDir* producer : {first_, second_}) {
    ASSERT_TRUE(it->good());
    CountingDir* other = producer == first_ ? second_ : first_;
    // Resetting in each round drops the calls made by Enumerate and by the Next that moved into
    // this member. What is counted afterwards belongs to this entry alone.
    first_->reset_calls();
    second_->reset_calls();

    const std::string expected = producer == first_ ? "from first" : "from second";
    EXPECT_EQ(expected, ReadAll(dir->OpenFile(it.get(), true)));
    // The file is opened and closed without a write. The read by identifier below still expects
    // the full content, so this open must not truncate it.
    std::unique_ptr<ro_file> write(dir->OpenFileForWrite(it.get(), true));
    EXPECT_TRUE(write);
    write.reset();
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    ASSERT_TRUE(id);
    EXPECT_EQ(expected, ReadAll(dir->OpenFile(id.get(), true)));
    std::unique_ptr<i_dir::iterator> status(dir->Stat(id.get()));
    ASSERT_TRUE(status);
    // The two contents differ in length, 10 and 11 bytes, so a status taken from the wrong member
    // would be noticed.
    EXPECT_EQ(expected.size(), status->GetSize());
    std::unique_ptr<file_identifier> copy(id->Clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(0, dir->CompareIdentifiers(id.get(), copy.get()));

    EXPECT_EQ(1, producer->calls("OpenFile(iterator)"));
    EXPECT_EQ(1, producer->calls("OpenFileForWrite(iterator)"));
    EXPECT_EQ(1, producer->calls("OpenFile(identifier)"));
    EXPECT_EQ(1, producer->calls("Stat(identifier)"));
    // Compare calls are taken off the total, since the check concerns only operations on the entry
    // itself.
    EXPECT_EQ(0, other->total_calls() - other->calls("Compare"))
        << "the other member was asked about an entry it did not produce";
    ids.push_back(std::move(id));
    it->Next();
  }
  EXPECT_TRUE(AtEnd(*it));
  EXPECT_NE(0, dir->CompareIdentifiers(ids[0].get(), ids[1].get()));

  // Identifiers stay usable after the iterator and the union are gone: they hold the list.
  it.reset();
  DirList* list = dir->GetList();
  // Keeps the list alive for the test between the end of one union and the start of the next. The
  // reference is given back once the new union has the list.
  list->AddRef();
  dir.reset();
  list_union_dir again(list, nullptr, nullptr);
  list->Release();
  EXPECT_EQ("from second", ReadAll(again.OpenFile(ids[1].get(), true)));
}

TEST_F(UnionTest, ForeignEntriesAreOfferedToEveryMember) {
  Put(second_path() + "/f", "x");
  auto dir = MakeUnion();
  posix_dir plain(second_path());
  std::unique_ptr<i_dir::iterator> it(plain.Enumerate());
  ASSERT_TRUE(it && it->good());
  // The iterator comes from a separate posix_dir, so the union cannot tell a producer. It asks the
  // members in order: the first does not answer and the second does, which gives one call each.
  EXPECT_EQ("x", ReadAll(dir->OpenFile(it.get(), true)));
  EXPECT_EQ(1, first_->calls("OpenFile(iterator)"));
  EXPECT_EQ(1, second_->calls("OpenFile(iterator)"));
}

TEST_F(UnionTest, UnlinkRemovesTheNameFromEveryMember) {
  Put(first_path() + "/both", "1");
  Put(second_path() + "/both", "2");
  auto dir = MakeUnion();
  // Unlike opening, removal does not stop at the first member that has the name. Otherwise the
  // second copy would become visible once the first was gone.
  dir->Unlink(u"both");
  EXPECT_TRUE(dir->good());
  EXPECT_EQ("(missing)", ReadWholeFile(first_path() + "/both"));
  EXPECT_EQ("(missing)", ReadWholeFile(second_path() + "/both"));
  // Now no member has the name, so the same call has to fail, and the members again keep no error
  // of their own.
  dir->Unlink(u"both");
  EXPECT_EQ(FileErrNotFound, dir->GetError().Code());
  EXPECT_TRUE(first_->good());
  EXPECT_TRUE(second_->good());
}

TEST_F(UnionTest, UnlinkOfAPathReachesTheMembersSubdirectories) {
  ASSERT_EQ(0, mkdir((second_path() + "/sub").c_str(), 0755));
  Put(second_path() + "/sub/x", "x");
  auto dir = MakeUnion();
  dir->Unlink(u"sub/x");
  EXPECT_TRUE(dir->good());
  EXPECT_EQ("(missing)", ReadWholeFile(second_path() + "/sub/x"));
  dir->Unlink(u"nosuch/x");
  EXPECT_TRUE(dir->failed());
}

TEST_F(UnionTest, CreateReplacesTheFileOfALaterMember) {
  Put(second_path() + "/a.inf", "old");
  auto dir = MakeUnion();
  // The new file is made in the first member, and the old one in the second member is then
  // removed, so only one "a.inf" is left.
  std::unique_ptr<rio_file> file(dir->CreateFileRW(u"a.inf", false, nullptr));
  ASSERT_TRUE(file);
  EXPECT_TRUE(dir->good());
  uint32_t written = 0;
  static_cast<ro_file*>(file.get())->Write("new", 3, written);
  file.reset();
  EXPECT_EQ("new", ReadWholeFile(first_path() + "/a.inf"));
  EXPECT_EQ("(missing)", ReadWholeFile(second_path() + "/a.inf"));
  EXPECT_EQ("new", ReadAll(dir->OpenFile(u"a.inf", true)));
}

TEST_F(UnionTest, AFailedCreateLosesNothing) {
  Put(second_path() + "/a.inf", "old");
  auto dir = MakeUnion();
  // Makes the next create in the first member fail. The second member's file must survive, which
  // requires the create to come before any removal; the count of zero Unlink calls checks that
  // order.
  first_->set_fail_creates(1);
  EXPECT_EQ(nullptr, dir->CreateFileRW(u"a.inf", false, nullptr));
  EXPECT_EQ(FileErrCreate, dir->GetError().Code());
  EXPECT_EQ("old", ReadWholeFile(second_path() + "/a.inf"));
  EXPECT_EQ(0, second_->calls("Unlink"));
}

TEST_F(UnionTest, CreateUsesTheUnionsDefaultRecords) {
  const FileAttributes file_record{0, 0600};
  const FileAttributes dir_record{0, 0700};
  DirList* list = new DirList();
  list->Add(new posix_dir(first_path()));
  list_union_dir dir(list, &file_record, &dir_record);
  // Passing null attributes selects the union's default record. The returned file is deleted at
  // once because only its mode matters.
  delete dir.CreateFileRW(u"f", true, nullptr);
  dir.MakeDir(u"d", nullptr);
  ASSERT_TRUE(dir.good());
  struct stat status;
  ASSERT_EQ(0, stat((first_path() + "/f").c_str(), &status));
  // The mask leaves just the permission bits. Owner-only modes also pass unchanged through a usual
  // umask: 0600 without the bits of 022 is still 0600.
  EXPECT_EQ(0600u, status.st_mode & 0777);
  ASSERT_EQ(0, stat((first_path() + "/d").c_str(), &status));
  EXPECT_EQ(0700u, status.st_mode & 0777);
}

TEST_F(UnionTest, MakeDirGoesToTheFirstMemberOnly) {
  DirList* list = new DirList();
  list->Add(new ReadOnlyDir(first_path())).Add(new posix_dir(second_path()));
  list_union_dir dir(list, nullptr, nullptr);
  // The first member refuses and the second could do it, yet the call must fail and leave the
  // second folder untouched.
  dir.MakeDir(u"d", nullptr);
  EXPECT_TRUE(dir.failed());
  struct stat status;
  EXPECT_NE(0, stat((second_path() + "/d").c_str(), &status));

  // The other changes take the first member that accepts them.
  Put(second_path() + "/old", "x");
  dir.Rename(u"old", u"new");
  EXPECT_TRUE(dir.good());
  EXPECT_EQ("x", ReadWholeFile(second_path() + "/new"));
}

TEST_F(UnionTest, AReadOnlyMembersSubdirectoryComesBackWritableAsAUnion) {
  ASSERT_EQ(0, mkdir((first_path() + "/sub").c_str(), 0755));
  Put(first_path() + "/sub/f", "f");
  DirList* list = new DirList();
  list->Add(new ReadOnlyDir(first_path()));
  list_union_dir dir(list, nullptr, nullptr);
  std::unique_ptr<rio_dir> sub(dir.OpenDir(u"sub"));
  ASSERT_TRUE(sub);
  EXPECT_EQ("f", ReadAll(sub->OpenFile(u"f", true)));
}

TEST_F(UnionTest, OpenParentAdvancesThePathOfTheMemberThatAnswered) {
  ASSERT_EQ(0, mkdir((second_path() + "/sub").c_str(), 0755));
  auto dir = MakeUnion();
  // The first member has no "sub", so its failed attempt must not spoil the path for the second.
  // After the answer the pointer has moved past "sub/" and stands at "file".
  const char16_t* path = u"sub/file";
  std::unique_ptr<rio_dir> parent(dir->OpenParent(&path));
  ASSERT_TRUE(parent);
  EXPECT_EQ("file", Narrow(path));
}

TEST_F(UnionTest, AddDoesNothingOnceTheListIsShared) {
  DirList* list = new DirList();
  list->Add(new posix_dir(first_path()));
  list_union_dir dir(list, nullptr, nullptr);
  // The test keeps ownership, because an Add that does nothing does not take the directory either.
  auto late = std::make_unique<posix_dir>(second_path());
  list->Add(late.get());
  // Head and tail being the same node shows that the list still has exactly one member.
  EXPECT_EQ(list->Head(), list->Tail());
  EXPECT_NE(late.get(), list->Tail()->dir);
}

// A member whose notification the test fires by hand.
class FiringDir : public halvane_test::CountingDir {
 public:
  using CountingDir::CountingDir;
  ~FiringDir() override { SetNotification(nullptr); }
  void SetNotification(i_dir::notification* callback) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // The new reference is taken before the old one is released, so installing the same
    // notification again cannot destroy it in between.
    if (callback != nullptr) callback->AddRef();
    if (held_ != nullptr) held_->Release();
    held_ = callback;
    ClearError();
  }
  // Calls the installed notification, or, after it was removed, the one kept by `Keep`.
  void Fire() {
    i_dir::notification* target;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      target = held_ != nullptr ? held_ : kept_;
      // The own reference keeps the target alive after the lock is dropped, even if another thread
      // replaces the notification meanwhile. OnChange runs outside the lock because it may lead
      // back into SetNotification, and a std::mutex cannot be locked twice by one thread.
      if (target != nullptr) target->AddRef();
    }
    if (target == nullptr) return;
    target->OnChange(this);
    target->Release();
  }
  // Keeps an own reference to the installed notification, as a watch thread that is about to
  // deliver does.
  void Keep() {
    std::lock_guard<std::mutex> guard(mutex_);
    kept_ = held_;
    if (kept_ != nullptr) kept_->AddRef();
  }
  // Must follow every Keep before the member is destroyed, since the destructor gives back only
  // the installed notification.
  void DropKept() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (kept_ != nullptr) kept_->Release();
    kept_ = nullptr;
  }
  bool installed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return held_ != nullptr;
  }

 private:
  std::mutex mutex_;
  i_dir::notification* held_ = nullptr;
  i_dir::notification* kept_ = nullptr;
};

// Changes may arrive on another thread, so the mutex guards the list, and `changed` returns a copy
// that the test can read without the lock.
class RecordingNotification : public i_dir::notification {
 public:
  void OnChange(i_dir* changed) override {
    std::lock_guard<std::mutex> guard(mutex_);
    changed_.push_back(changed);
    condition_.notify_all();
  }
  std::vector<i_dir*> changed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return changed_;
  }
  // Waits until a change arrived; false when none came within `bound`.
  bool WaitForChange(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting too, so a change that came earlier is not missed. It
    // also ignores spurious wakeups.
    return condition_.wait_for(lock, bound, [&] { return !changed_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<i_dir*> changed_;
};

TEST_F(UnionTest, AMembersChangeReachesTheUserWithTheUnion) {
  auto* first = new FiringDir(first_path());
  auto* second = new FiringDir(second_path());
  DirList* list = new DirList();
  list->Add(first).Add(second);
  auto dir = std::make_unique<list_union_dir>(list, nullptr, nullptr);
  auto* user = new RecordingNotification();
  dir->SetNotification(user);
  EXPECT_TRUE(first->installed());
  EXPECT_TRUE(second->installed());
  second->Fire();
  // The user must see the union as the changed directory, not the member that fired.
  EXPECT_EQ(std::vector<i_dir*>{dir.get()}, user->changed());
  dir->SetNotification(user);  // the same one again
  first->Fire();
  // One call from before and exactly one from this firing: installing the same notification again
  // neither doubles the delivery nor loses it.
  EXPECT_EQ(2u, user->changed().size());

  dir->SetNotification(nullptr);
  EXPECT_FALSE(first->installed());
  // With nothing installed or kept, Fire finds no target and returns, so the count stays at 2.
  first->Fire();
  EXPECT_EQ(2u, user->changed().size());
  user->Release();
}

TEST_F(UnionTest, DestroyingTheUnionWhileAMemberFiresIsClean) {
  auto* member = new FiringDir(first_path());
  DirList* list = new DirList();
  list->Add(member);
  list->AddRef();  // keeps the member alive after the union is gone
  auto dir = std::make_unique<list_union_dir>(list, nullptr, nullptr);
  auto* user = new RecordingNotification();
  dir->SetNotification(user);
  user->Release();
  // Gives Fire a target after the union has removed its notification, so deliveries go on arriving
  // for a union that no longer exists.
  member->Keep();

  std::atomic<int> fired{0};
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop) {
      member->Fire();
      ++fired;
    }
  });
  while (fired < 10) std::this_thread::yield();
  // At least ten deliveries are done and the watcher is still firing, so the union is destroyed in
  // the middle of them.
  dir.reset();
  // Read after the union is gone. If it is 57, the test waits for 67; the first of those
  // deliveries may have begun before the reset, but the later ones run wholly after it.
  const int after = fired;
  while (fired < after + 10) std::this_thread::yield();
  stop = true;
  // The thread has to end before the kept notification is dropped, and that has to happen before
  // the last list reference goes, because Fire uses both the member and its notification.
  watcher.join();
  member->DropKept();
  list->Release();
}

// With real folders the member's own watch reports the change.
TEST_F(UnionTest, AChangeInARealMemberIsReported) {
  DirList* list = new DirList();
  list->Add(new posix_dir(first_path())).Add(new posix_dir(second_path()));
  list_union_dir dir(list, nullptr, nullptr);
  auto* user = new RecordingNotification();
  dir.SetNotification(user);
  ASSERT_TRUE(dir.good());
  // The watch records the first time it sees; keep changing until the change is noticed.
  bool seen = false;
  // Each round creates a file with a new name and waits up to 3 seconds, so the test gives up
  // after about 90 seconds at worst.
  for (int i = 0; i < 30 && !seen; ++i) {
    Put(second_path() + "/change" + std::to_string(i), "x");
    seen = user->WaitForChange(std::chrono::seconds(3));
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(static_cast<i_dir*>(&dir), user->changed().front());
  dir.SetNotification(nullptr);
  user->Release();
}

}  // namespace
