/*
 * Implements a directory of the local file system on POSIX calls: it opens, creates, lists,
 * changes and queries entries named by text, iterator or identifier. An operation on a named entry
 * builds the entry's path as text, usually through ChildPath, and Locate then turns it into a
 * folder and name for the system call, checked against root_ when there is one. File opens meet in
 * Adopt, which sets close-on-exec, locks and truncates in that order. Failures are stored as the
 * directory's error. Building a child path clears the previous error, so methods such as Unlink
 * store something only when they fail.
 */
#include "fileobj/posix_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "fileobj/file_error.h"
#include "fileobj/name_conversion.h"
#include "fileobj/posix_backup.h"
#include "fileobj/posix_dir_beneath.h"
#include "fileobj/posix_dir_entries.h"
#include "fileobj/posix_error.h"
#include "fileobj/posix_file.h"
#include "fileobj/private_file.h"
#include "fileobj/request_block.h"
#include "fileobj/the_identifier.h"
#include "framework/system_locations.h"

namespace {

// These tags are the first argument of MakeFileError and MakeErrnoError and tell which operation
// failed. Many operations have one tag for a name that could not be converted and another for the
// failed system call; Locate is given the latter, so a failed lookup and a failed call look alike.
constexpr uint64_t kTagNameConversion = 0x2c6f1e8b53a7d940ULL;
constexpr uint64_t kTagBadEntry = 0x8e35b1c07f2d4a69ULL;
constexpr uint64_t kTagBadIdentifier = 0x41d7e92a6c05b38fULL;
constexpr uint64_t kTagOpen = 0xf2a4036d9b8e1c57ULL;
constexpr uint64_t kTagCloseOnExec = 0x5b8c2e7f14a9d063ULL;
constexpr uint64_t kTagOpenLock = 0x0d93f6a2c8e75b14ULL;
constexpr uint64_t kTagOpenTruncate = 0xa7e1540b3f6c928dULL;
constexpr uint64_t kTagCreate = 0x6c2d9f85e1b04a73ULL;
constexpr uint64_t kTagHomeUnset = 0x93b6e0d47a1f25c8ULL;
constexpr uint64_t kTagKnownDir = 0x1f8a4c6be2d7039aULL;
constexpr uint64_t kTagEnumerate = 0xc45e0a39d7b61f82ULL;
constexpr uint64_t kTagStatName = 0x7a09d3e6f14c2b58ULL;
constexpr uint64_t kTagStatIdentifier = 0xb2f7c1805e3a96d4ULL;
constexpr uint64_t kTagGetSpace = 0x58e3a7d20c9f14b6ULL;
constexpr uint64_t kTagUnlinkName = 0xe09c4b71a3f5d862ULL;
constexpr uint64_t kTagUnlink = 0x36d8f1a5c2e7094bULL;
constexpr uint64_t kTagRemoveDirName = 0x9d1b6e3f08a4c752ULL;
constexpr uint64_t kTagRemoveDir = 0x24f0a8c6d91b3e75ULL;
constexpr uint64_t kTagRenameName = 0xcb5e29f4170d8a36ULL;
constexpr uint64_t kTagRename = 0x70a4d3b81e6c2f95ULL;
constexpr uint64_t kTagMakeDirName = 0x4e8b1d06f3a9c275ULL;
constexpr uint64_t kTagMakeDir = 0x0a6f93c2e57d1b48ULL;
constexpr uint64_t kTagLinkName = 0xd7c20e9b4a18f563ULL;
constexpr uint64_t kTagLink = 0x63e5f8a0b2d4197cULL;
constexpr uint64_t kTagSymlinkName = 0x1b94d6e7c03a5f28ULL;
constexpr uint64_t kTagSymlink = 0xf5a03c1e8d6b7294ULL;
constexpr uint64_t kTagChmodName = 0x8c4f2b9d51e0a637ULL;
constexpr uint64_t kTagChmodStat = 0x2e7a5d0c94b1f863ULL;
constexpr uint64_t kTagChmodLink = 0xa19e6f3d07c852b4ULL;
constexpr uint64_t kTagChmod = 0x5d03b8e1f6a4279cULL;
constexpr uint64_t kTagSetAttributes = 0xe4b70a2c9f15d386ULL;
constexpr uint64_t kTagChownName = 0x39f6d1a8c2e0b574ULL;
constexpr uint64_t kTagChown = 0xb80e4c95a7d3162fULL;
constexpr uint64_t kTagMakeNodeName = 0x07d5e2f9b1a6c483ULL;
constexpr uint64_t kTagMakeNodeType = 0xc6a1f07e3b924d58ULL;
constexpr uint64_t kTagMakeNode = 0x4b2c9e6d80f1a735ULL;
constexpr uint64_t kTagSetTimesStat = 0x92d4a7f1c05e3b68ULL;
constexpr uint64_t kTagSetTimesLink = 0x1e6b3f8a2d9c0475ULL;
constexpr uint64_t kTagSetTimes = 0xf7c80d3a5e1b2964ULL;
constexpr uint64_t kTagDevicePath = 0x6a3e1d5cb8f04729ULL;
constexpr uint64_t kTagControl = 0x3d9f7b2e04a6c158ULL;
constexpr uint64_t kTagPrivateNotLocal = 0x83ba9c33277f1646ULL;
constexpr uint64_t kTagStatPath = 0x6e14a8c3d95f027bULL;

constexpr uint32_t kPosixFlags = 131;
// Modes used when the caller passes no attributes. The process umask still applies: with umask
// 027, a file asked for with 0644 is created with 0640.
constexpr uint32_t kDefaultFileMode = 0644;
constexpr uint32_t kDefaultDirMode = 0755;
constexpr const char* kSystemDataDir = "/var/lib";

// Set once SIGXFSZ is ignored. Setting the disposition twice does no harm, so racing first openings
// need no lock.
std::atomic<bool> xfsz_ignored{false};

// The default action of SIGXFSZ ends the process when a write passes the file size limit. With the
// signal ignored, such a write fails with EFBIG and can be reported as an ordinary error. The open
// functions call this before the first descriptor for writing exists.
void IgnoreFileSizeSignalOnce() {
  if (xfsz_ignored.load()) return;
  signal(SIGXFSZ, SIG_IGN);
  xfsz_ignored.store(true);
}

// O_RDONLY is 0 and the access modes are not independent bits, so the flags must be masked with
// O_ACCMODE and compared, not tested bit by bit.
bool AsksForWriting(int flags) {
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// The path with the separator that ends a directory's path text ("/" stays "/").
std::string WithTrailingSlash(const std::string& path) {
  return path.size() == 1 ? path : path + '/';
}

// The 8-bit name that a posix_dir accepts in an identifier: the extra bytes of a the_identifier
// made by its iterators. Identifiers of any other class are refused, never reinterpreted.
const char* IdentifierName(const file_identifier* id) {
  // A refused identifier gives null here; ChildPath and Stat turn that into an error, while
  // CompareIdentifiers treats it as an empty name.
  const the_identifier* ours = AsTheIdentifier(id);
  return ours != nullptr ? static_cast<const char*>(ours->GetExtra()) : nullptr;
}

// The 8-bit name of the entry on which one of posix_dir's own iterators stands; null for a null
// iterator, one holding an error, or an iterator of another class.
const char* EntryName(i_dir::iterator* entry) {
  // The cast also yields null for a null pointer, so the null iterator and the foreign one share
  // one test. The name belongs to the iterator side, so callers use it at once to build a path.
  auto* ours = dynamic_cast<posix_dir::stat_iterator*>(entry);
  if (ours == nullptr || ours->failed()) return nullptr;
  return ours->GetNarrowName();
}

// Path comparison of Compare: 0 the same path, 1 `q` lies inside `p`, 2 otherwise.
uint32_t ComparePaths(const std::string& p, const std::string& q) {
  const size_t n = p.size();
  if (n > q.size()) return 2;
  // Keeps a match from ending inside a component: "/a" against "/ab" gives 2, because neither q[1]
  // nor q[2] is a slash, while "/a" against "/a/b" goes on and gives 1. The test of q[n - 1] lets
  // a `p` that itself ends in a slash, such as "/", contain "/a".
  if (n < q.size() && n != 0 && q[n - 1] != '/' && q[n] != '/') return 2;
  if (q.compare(0, n, p) != 0) return 2;
  return n == q.size() ? 0 : 1;
}

// Maps an entry type to the file type bits that mknod expects. Directories and symbolic links are
// not among the cases, so they are refused like unknown values, and `*bits` is then left
// untouched.
bool NodeTypeBits(uint32_t type, mode_t* bits) {
  switch (type) {
    case EntryTypeRegular:
      *bits = S_IFREG;
      return true;
    case EntryTypeCharDevice:
      *bits = S_IFCHR;
      return true;
    case EntryTypeBlockDevice:
      *bits = S_IFBLK;
      return true;
    case EntryTypeFifo:
      *bits = S_IFIFO;
      return true;
    case EntryTypeSocket:
      *bits = S_IFSOCK;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Appends `name` to `path` one component at a time, working on the text alone: links are not
// consulted, so ".." removes the last component as written. Empty components and "." are dropped.
// Joining "../c" to "/a/b" first cuts the path to "/a" and then gives "/a/c"; ".." at "/" stays at
// "/".
void JoinPath(std::string& path, const char* name) {
  // An absolute name replaces the directory's path instead of extending it. Callers with a root
  // depend on the later check in Locate or NewDir to refuse a result that lies elsewhere.
  if (*name == '/') {
    path = "/";
    ++name;
  }
  while (*name != '\0') {
    const char* end = name;
    while (*end != '\0' && *end != '/') ++end;
    const size_t length = static_cast<size_t>(end - name);
    if (length == 2 && name[0] == '.' && name[1] == '.') {
      const size_t slash = path.rfind('/');
      path.resize(slash == std::string::npos || slash == 0 ? std::min<size_t>(path.size(), 1)
                                                           : slash);
    } else if (length != 0 && !(length == 1 && name[0] == '.')) {
      // No separator is added after "/", so "/" and "c" give "/c" and not "//c".
      if (path.size() > 1) path += '/';
      path.append(name, length);
    }
    name = *end == '/' ? end + 1 : end;
  }
}

// Only stores the path. Whether the directory exists shows in a later call, such as Enumerate.
posix_dir::posix_dir(const std::string& path) : path_(path) {}

// A non-empty `root` makes Locate and NewDir refuse paths that do not lie within it; an empty one
// switches these checks off.
posix_dir::posix_dir(const std::string& path, const std::string& root) : path_(path), root_(root) {}

// A notification that is still set has to be ended before the members go away. cached_path_ is an
// array made by GetPath, or null if GetPath was never called, which delete[] accepts.
posix_dir::~posix_dir() {
  if (watch_ != nullptr) SetNotification(nullptr);
  delete[] cached_path_;
}

// Child paths

std::string posix_dir::ChildPathOf(const char* narrow_name) {
  std::string child = path_;
  JoinPath(child, narrow_name);
  ClearError();
  return child;
}

// An empty result means failure, with the error already stored; callers test for it before they
// use the path. The overloads for iterators and identifiers follow the same rule.
std::string posix_dir::ChildPath(const char16_t* name) {
  std::unique_ptr<char[]> narrow(WideToNarrow(name));
  if (!narrow) {
    SetError(MakeFileError(kTagNameConversion, FileErrNoMemory, FileMsgNoMemory));
    return std::string();
  }
  return ChildPathOf(narrow.get());
}

std::string posix_dir::ChildPath(i_dir::iterator* entry) {
  const char* name = EntryName(entry);
  if (name == nullptr) {
    SetError(MakeFileError(kTagBadEntry, FileErrOpen, FileMsgOpen));
    return std::string();
  }
  return ChildPathOf(name);
}

std::string posix_dir::ChildPath(const file_identifier* id) {
  const char* name = IdentifierName(id);
  if (name == nullptr) {
    SetError(MakeFileError(kTagBadIdentifier, FileErrOpen, FileMsgOpen));
    return std::string();
  }
  return ChildPathOf(name);
}

// Where an entry is

bool posix_dir::Locate(const std::string& path, LastLink last, BeneathTarget& target, uint64_t tag,
                       uint32_t code, FileErrorMessage message) {
  // Without a root the whole path serves as the name. AT_FDCWD makes the *at calls treat it just
  // as the plain calls would, so the callers need no second branch. Both `name` and `path` are
  // filled because some callers use calls that take only a path, such as statfs64 and utimes.
  if (root_.empty()) {
    target.folder = AT_FDCWD;
    target.name = path;
    target.path = path;
    return true;
  }
  // A check of the text comes first and refuses a path that is plainly elsewhere. ResolveBeneath
  // then follows the real directories and may still find that the path leads outside.
  if (!LiesWithin(root_, path)) {
    SetError(MakeOutsideVolumeError(path));
    return false;
  }
  switch (ResolveBeneath(root_, path, last, target)) {
    case BeneathResult::kFound:
      return true;
    case BeneathResult::kOutside:
      SetError(MakeOutsideVolumeError(path));
      return false;
    case BeneathResult::kSystemError:
      break;
  }
  // Only a failed system call gets here, so errno is what describes the failure. The caller's tag,
  // code and message are used for this case alone; paths outside the root have an error of their
  // own.
  SetError(MakeErrnoError(tag, code, message));
  return false;
}

// The new directory inherits root_, so the limit holds however deep the caller descends. The
// caller owns the result.
rio_dir* posix_dir::NewDir(const std::string& path) {
  if (!root_.empty() && !LiesWithin(root_, path)) {
    SetError(MakeOutsideVolumeError(path));
    return nullptr;
  }
  return new posix_dir(path, root_);
}

// Opening files

posix_file* posix_dir::OpenPath(const std::string& path, int flags, bool shared, uint32_t mode) {
  // An unshared open must not empty the file before it holds the lock, or it would destroy data
  // that another process has locked. O_TRUNC is therefore held back here, while Adopt gets the
  // original flags and truncates once the lock is taken.
  const int open_flags = !shared ? flags & ~O_TRUNC : flags;
  if (AsksForWriting(flags)) IgnoreFileSizeSignalOnce();
  const int descriptor = RetryOnInterrupt([&] { return open64(path.c_str(), open_flags, mode); });
  return Adopt(descriptor, flags, shared);
}

posix_file* posix_dir::OpenChildPath(const std::string& path, int flags, bool shared,
                                     uint32_t mode) {
  if (root_.empty()) return OpenPath(path, flags, shared, mode);
  // Below a root the last component is never a link: one met on the way to a file that is only
  // read has been followed by Locate, and a file that is written or created is not reached
  // through one.
  const bool writes = AsksForWriting(flags) || (flags & O_CREAT) != 0;
  BeneathTarget target;
  // For a read, a link in the last place is followed during this lookup; for writing or creating
  // it is kept, so that the open below meets the link itself and fails.
  if (!Locate(path, writes ? LastLink::kKeep : LastLink::kFollow, target, kTagOpen, FileErrOpen,
              FileMsgOpen)) {
    return nullptr;
  }
  const int open_flags = (!shared ? flags & ~O_TRUNC : flags) | O_NOFOLLOW;
  if (AsksForWriting(flags)) IgnoreFileSizeSignalOnce();
  const int descriptor = RetryOnInterrupt(
      [&] { return openat64(target.folder, target.name.c_str(), open_flags, mode); });
  // With O_NOFOLLOW, open reports ELOOP when the last component is a symbolic link. That case gets
  // its own error; other failures go through Adopt.
  if (descriptor < 0 && errno == ELOOP) {
    SetError(MakeThroughLinkError(path));
    return nullptr;
  }
  return Adopt(descriptor, flags, shared);
}

// Turns a fresh descriptor into a posix_file, or a failed open into an error. It must be called
// directly after the open, since a negative descriptor is explained by errno. `flags` are those
// the caller asked for, O_TRUNC included, even if the open left it out.
posix_file* posix_dir::Adopt(int descriptor, int flags, bool shared) {
  const bool truncate_after_lock = !shared && (flags & O_TRUNC) != 0;
  if (descriptor < 0) {
    SetError(MakeErrnoError(kTagOpen, FileErrOpen, FileMsgOpen));
    return nullptr;
  }
  // Keeps the descriptor from being passed on to programs that this process starts with exec.
  if (fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
    SetError(MakeErrnoError(kTagCloseOnExec, FileErrOpen, FileMsgOpen));
    // Closed only after the error has been built, because close may change errno.
    close(descriptor);
    return nullptr;
  }
  // The unique_ptr deletes the file object on the error returns below; only release() at the end
  // hands it to the caller.
  std::unique_ptr<posix_file> file(new posix_file(descriptor));
  // A shared open takes no lock. An unshared one takes an exclusive lock if it may write and a
  // shared lock if it only reads, so several unshared readers can coexist but a writer excludes
  // them.
  if (!shared) {
    if (AsksForWriting(flags)) {
      file->LockExclusive(0, 0, false);
    } else {
      file->LockShared(0, 0, false);
    }
    if (file->failed()) {
      Common::Error error = MakeFileError(kTagOpenLock, FileErrOpen, FileMsgOpen);
      // The file's own error is taken over as the cause now, since the file object is gone once
      // this function returns.
      error.SetCause(file->GetError());
      SetError(error);
      return nullptr;
    }
  }
  // The truncation held back by the open functions. It stands after the lock, so a file that could
  // not be locked keeps its contents.
  if (truncate_after_lock) {
    file->SetSize(0);
    if (file->failed()) {
      Common::Error error = MakeFileError(kTagOpenTruncate, FileErrOpen, FileMsgOpen);
      error.SetCause(file->GetError());
      SetError(error);
      return nullptr;
    }
  }
  ClearError();
  return file.release();
}

template <typename Name>
posix_file* posix_dir::OpenChild(Name name, int flags, bool shared) {
  // `Name` selects the ChildPath overload, which lets one body serve names, iterators and
  // identifiers. The mode passed on is 0 because the callers' flags never include O_CREAT, and
  // open ignores the mode without it.
  const std::string child = ChildPath(name);
  if (child.empty()) return nullptr;
  return OpenChildPath(child, flags, shared, 0);
}

ri_file* posix_dir::OpenFile(const char16_t* name, bool shared) {
  return OpenChild(name, O_RDONLY, shared);
}

ri_file* posix_dir::OpenFile(i_dir::iterator* entry, bool shared) {
  return OpenChild(entry, O_RDONLY, shared);
}

ri_file* posix_dir::OpenFile(const file_identifier* id, bool shared) {
  return OpenChild(id, O_RDONLY, shared);
}

ro_file* posix_dir::OpenFileForWrite(const char16_t* name, bool shared) {
  return OpenChild(name, O_WRONLY, shared);
}

ro_file* posix_dir::OpenFileForWrite(i_dir::iterator* entry, bool shared) {
  return OpenChild(entry, O_WRONLY, shared);
}

ro_file* posix_dir::OpenFileForWrite(const file_identifier* id, bool shared) {
  return OpenChild(id, O_WRONLY, shared);
}

rio_file* posix_dir::OpenFileRW(const char16_t* name, bool shared) {
  return OpenChild(name, O_RDWR, shared);
}

rio_file* posix_dir::OpenFileRW(i_dir::iterator* entry, bool shared) {
  return OpenChild(entry, O_RDWR, shared);
}

rio_file* posix_dir::OpenFileRW(const file_identifier* id, bool shared) {
  return OpenChild(id, O_RDWR, shared);
}

rio_file* posix_dir::CreateFileRW(const char16_t* name, bool shared,
                                  const FileAttributes* attributes) {
  const std::string child = ChildPath(name);
  if (child.empty()) return nullptr;
  const uint32_t mode = attributes != nullptr ? attributes->mode : kDefaultFileMode;
  return CreateFile(child, shared, mode);
}

rio_file* posix_dir::CreatePrivateFile(const char16_t* name) {
  const std::string child = ChildPath(name);
  if (child.empty()) return nullptr;
  // O_EXCL makes the call fail if the name exists in any form, even as a dangling link, so the
  // file returned is always newly created and has had kPrivateFileMode from the start.
  return OpenChildPath(child, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, false, kPrivateFileMode);
}

// The operation exists only on posix_dir. For any other kind of directory the error is stored in
// `dir` itself and null is returned.
rio_file* CreatePrivateFile(rio_dir& dir, const char16_t* name) {
  auto* local = dynamic_cast<posix_dir*>(&dir);
  if (local == nullptr) {
    dir.SetError(MakeFileError(kTagPrivateNotLocal, FileErrNotSupported, FileMsgNotSupported));
    return nullptr;
  }
  return local->CreatePrivateFile(name);
}

rio_file* posix_dir::CreateFile(const std::string& path, bool shared, uint32_t mode) {
  // Without O_EXCL an existing file is opened and emptied rather than refused. It keeps its old
  // permissions, as `mode` counts only for a file that is created.
  posix_file* file = OpenChildPath(path, O_RDWR | O_CREAT | O_TRUNC, shared, mode);
  // An open failure that the errno mapping left at its default, a failed lock and a failed
  // truncation all become a plain "create" error; mapped codes keep their causes.
  if (GetError().Code() == FileErrOpen)
    SetError(MakeFileError(kTagCreate, FileErrCreate, FileMsgCreate));
  return file;
}

// Opening directories

rio_dir* posix_dir::OpenDir(const char16_t* name) {
  const std::string child = ChildPath(name);
  if (child.empty()) return nullptr;
  return NewDir(child);
}

rio_dir* posix_dir::OpenDir(i_dir::iterator* entry) {
  const std::string child = ChildPath(entry);
  if (child.empty()) return nullptr;
  return NewDir(child);
}

rio_dir* posix_dir::OpenDir(const file_identifier* id) {
  const std::string child = ChildPath(id);
  if (child.empty()) return nullptr;
  return NewDir(child);
}

// Opens the directory part of `*path` and moves `*path` on to the last component. For "a/b/c" it
// opens "a/b/" and leaves "c"; for "a/b/" the remaining name is empty. On failure `*path` is
// unchanged, so the caller can still report the full name.
rio_dir* posix_dir::OpenParent(const char16_t** path) {
  const char16_t* name = *path;
  const char16_t* last_slash = nullptr;
  for (const char16_t* p = name; *p != 0; ++p) {
    if (*p == u'/') last_slash = p;
  }
  // Without a slash the parent is this directory: JoinPath drops the ".", which gives a second
  // object with the same path, and `*path` already is the last component.
  if (last_slash == nullptr) return OpenDir(u".");
  const std::u16string parent(name, static_cast<size_t>(last_slash - name) + 1);
  rio_dir* dir = OpenDir(parent.c_str());
  if (dir != nullptr) *path = last_slash + 1;
  return dir;
}

rio_dir* posix_dir::OpenKnownDir(uint32_t id) {
  switch (id) {
    case KnownDirSystemData:
      return new posix_dir(kSystemDataDir);
    case KnownDirHome:
    case KnownDirUserProfile: {
      const char* home = getenv("HOME");
      // A relative HOME would be resolved against the current directory of the process, so it is
      // refused just like one that is not set.
      if (home == nullptr || home[0] != '/') {
        SetError(MakeFileError(kTagHomeUnset, FileErrOpen, FileMsgOpen));
        return nullptr;
      }
      return new posix_dir(home);
    }
    case KnownDirTemp:
      return new posix_dir(GetSystemLocations().temp_dir);
    default:
      SetError(MakeFileError(kTagKnownDir, FileErrNotSupported, FileMsgNotSupported));
      return nullptr;
  }
}

// Listing and status

i_dir::iterator* posix_dir::Enumerate() {
  BeneathTarget target;
  // The directory itself may be reached through a link, hence kFollow. Below a root, Locate has
  // already followed it, and O_NOFOLLOW then refuses a link found in the last place at the open.
  if (!Locate(path_, LastLink::kFollow, target, kTagEnumerate, FileErrOpen, FileMsgOpen))
    return nullptr;
  const int nofollow = root_.empty() ? 0 : O_NOFOLLOW;
  const int descriptor = RetryOnInterrupt([&] {
    return openat64(target.folder, target.name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
  });
  DIR* stream = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
  if (stream == nullptr) {
    SetError(MakeErrnoError(kTagEnumerate, FileErrOpen, FileMsgOpen));
    // fdopendir takes over the descriptor only if it succeeds. After a failure it still has to be
    // closed here, once errno has been read.
    if (descriptor >= 0) close(descriptor);
    return nullptr;
  }
  ClearError();
  return new iterator(target.path, stream);
}

i_dir::iterator* posix_dir::StatPath(const std::string& path) {
  BeneathTarget target;
  // kKeep makes the result describe a symbolic link itself and not what it points to.
  if (!Locate(path, LastLink::kKeep, target, kTagStatPath, FileErrRead, FileMsgRead))
    return nullptr;
  std::unique_ptr<self_iterator> entry(new self_iterator(target.path));
  // Stored whether or not there was an error: StatSelf comes here without passing through
  // ChildPath, so this is also what replaces an error left by an earlier call.
  SetError(TakeError(*entry));
  if (failed()) return nullptr;
  return entry.release();
}

i_dir::iterator* posix_dir::StatSelf() { return StatPath(path_); }

i_dir::iterator* posix_dir::Stat(const char16_t* name) {
  const std::string child = ChildPath(name);
  if (child.empty()) {
    // Replaces the error that ChildPath stored, so the caller sees the tag of this operation.
    // Several of the change methods below do the same.
    SetError(MakeFileError(kTagStatName, FileErrOpen, FileMsgOpen));
    return nullptr;
  }
  return StatPath(child);
}

i_dir::iterator* posix_dir::Stat(const file_identifier* id) {
  const char* name = IdentifierName(id);
  if (name == nullptr) {
    SetError(MakeFileError(kTagStatIdentifier, FileErrOpen, FileMsgOpen));
    return nullptr;
  }
  // Joined as they are: an identifier's name is one entry of this directory.
  return StatPath(WithTrailingSlash(path_) + name);
}

// Queries

const char16_t* posix_dir::GetPath() {
  // Built on the first call and kept, so later calls return the same pointer. The text ends in a
  // slash and belongs to the directory; callers must not free it or use it after the directory is
  // destroyed.
  if (cached_path_ == nullptr) cached_path_ = NarrowToWide(WithTrailingSlash(path_).c_str());
  return cached_path_;
}

// Compares the stored text without resolving links. The result has a direction: for "/a" asked
// about "/a/b" it is 1, the other way round it is 2. A null pointer or a directory of another
// class also gives 2.
uint32_t posix_dir::Compare(i_dir* other) {
  if (other == static_cast<i_dir*>(this)) return 0;
  const posix_dir* theirs = dynamic_cast<posix_dir*>(other);
  if (theirs == nullptr) return 2;
  return ComparePaths(path_, theirs->path_);
}

int32_t posix_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  const char* name_a = IdentifierName(a);
  const char* name_b = IdentifierName(b);
  // The order is by byte value, so only the sign of the result has a meaning. Refused identifiers
  // count as empty names: they sort before named ones and equal each other.
  return strcmp(name_a != nullptr ? name_a : "", name_b != nullptr ? name_b : "");
}

uint32_t posix_dir::GetFlags() { return kPosixFlags; }

void posix_dir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
  struct statfs64 info;
  // The sizes stay 0 if the lookup or statfs64 fails, so the outputs are always written and a
  // caller that wants to tell failure from a full disk must look at the error.
  uint64_t sizes[3] = {0, 0, 0};
  BeneathTarget target;
  if (!Locate(path_, LastLink::kFollow, target, kTagGetSpace, FileErrRead, FileMsgRead)) {
    // The error is stored.
  } else if (statfs64(target.path.c_str(), &info) != 0) {
    SetError(MakeErrnoError(kTagGetSpace, FileErrRead, FileMsgRead));
  } else {
    // Widened to 64 bits before the products are formed. With blocks of 4096 bytes, 1000 blocks
    // give 4096000. f_bavail can be smaller than f_bfree because it leaves out blocks reserved for
    // privileged users.
    const uint64_t block = static_cast<uint64_t>(info.f_bsize);
    sizes[0] = block * static_cast<uint64_t>(info.f_blocks);
    sizes[1] = block * static_cast<uint64_t>(info.f_bfree);
    sizes[2] = block * static_cast<uint64_t>(info.f_bavail);
    ClearError();
  }
  if (total != nullptr) *total = sizes[0];
  if (free != nullptr) *free = sizes[1];
  if (available != nullptr) *available = sizes[2];
}

bool posix_dir::IsSeparator(char16_t c) { return c == u'/'; }

char16_t posix_dir::GetSeparator() { return u'/'; }

bool posix_dir::QueryFlag() { return true; }

// Changes

void posix_dir::Unlink(const char16_t* name) {
  // Like the other changes, this leaves success unmarked: ChildPath has already cleared the old
  // error. kKeep means that a symbolic link is removed itself while its target stays.
  const std::string child = ChildPath(name);
  BeneathTarget target;
  if (child.empty()) {
    SetError(MakeFileError(kTagUnlinkName, FileErrDelete, FileMsgDelete));
  } else if (!Locate(child, LastLink::kKeep, target, kTagUnlink, FileErrDelete, FileMsgDelete)) {
    // The error is stored.
  } else if (unlinkat(target.folder, target.name.c_str(), 0) != 0) {
    SetError(MakeErrnoError(kTagUnlink, FileErrDelete, FileMsgDelete));
  }
}

// Both names are taken relative to this directory, and each is located separately because they may
// lie in different subdirectories. As with rename, an existing file at the new name is replaced
// without a warning.
void posix_dir::Rename(const char16_t* old_name, const char16_t* new_name) {
  const std::string from = ChildPath(old_name);
  const std::string to = from.empty() ? std::string() : ChildPath(new_name);
  BeneathTarget source;
  BeneathTarget target;
  if (from.empty() || to.empty()) {
    SetError(MakeFileError(kTagRenameName, FileErrRename, FileMsgRename));
  } else if (!Locate(from, LastLink::kKeep, source, kTagRename, FileErrRename, FileMsgRename) ||
             !Locate(to, LastLink::kKeep, target, kTagRename, FileErrRename, FileMsgRename)) {
    // The error is stored.
  } else if (renameat(source.folder, source.name.c_str(), target.folder, target.name.c_str()) !=
             0) {
    SetError(MakeErrnoError(kTagRename, FileErrRename, FileMsgRename));
  }
}

void posix_dir::MakeDir(const char16_t* name, const FileAttributes* attributes) {
  const std::string child = ChildPath(name);
  // The umask is applied to this mode by mkdirat. Missing parent directories are not created, and
  // an entry that already exists is an error.
  const mode_t mode = attributes != nullptr ? attributes->mode : kDefaultDirMode;
  BeneathTarget target;
  if (child.empty()) {
    SetError(MakeFileError(kTagMakeDirName, FileErrCreate, FileMsgCreate));
  } else if (!Locate(child, LastLink::kKeep, target, kTagMakeDir, FileErrCreate, FileMsgCreate)) {
    // The error is stored.
  } else if (mkdirat(target.folder, target.name.c_str(), mode) != 0) {
    SetError(MakeErrnoError(kTagMakeDir, FileErrCreate, FileMsgCreate));
  }
}

void posix_dir::RemoveDir(const char16_t* name) {
  // AT_REMOVEDIR below makes unlinkat act as rmdir, so the call succeeds only for an empty
  // directory; nothing is deleted recursively.
  const std::string child = ChildPath(name);
  BeneathTarget target;
  if (child.empty()) {
    SetError(MakeFileError(kTagRemoveDirName, FileErrDelete, FileMsgDelete));
  } else if (!Locate(child, LastLink::kKeep, target, kTagRemoveDir, FileErrDelete, FileMsgDelete)) {
    // The error is stored.
  } else if (unlinkat(target.folder, target.name.c_str(), AT_REMOVEDIR) != 0) {
    SetError(MakeErrnoError(kTagRemoveDir, FileErrDelete, FileMsgDelete));
  }
}

void posix_dir::SetAttributes(const char16_t* name, const FileAttributes* attributes) {
  if (attributes == nullptr) {
    SetError(MakeFileError(kTagSetAttributes, FileErrNotSupported, FileMsgNotSupported));
    return;
  }
  Chmod(name, attributes->mode);
}

// Acts on a symbolic link itself, in contrast to Chmod, which refuses links. As usual for chown,
// an id with all bits set leaves that owner or group as it is.
void posix_dir::Chown(const char16_t* name, uint32_t uid, uint32_t gid) {
  const std::string child = ChildPath(name);
  BeneathTarget target;
  if (child.empty()) {
    SetError(MakeFileError(kTagChownName, FileErrOpen, FileMsgOpen));
  } else if (!Locate(child, LastLink::kKeep, target, kTagChown, FileErrAccessDenied,
                     FileMsgAccessDenied)) {
    // The error is stored.
  } else if (fchownat(target.folder, target.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
    SetError(MakeErrnoError(kTagChown, FileErrAccessDenied, FileMsgAccessDenied));
  }
}

// Looks at the entry before changing it, because fchmodat with flags 0 follows links. The change
// is made only if the entry is not a link.
void posix_dir::Chmod(const char16_t* name, uint32_t mode) {
  const std::string child = ChildPath(name);
  if (child.empty()) {
    SetError(MakeFileError(kTagChmodName, FileErrOpen, FileMsgOpen));
    return;
  }
  BeneathTarget target;
  struct stat64 status;
  if (!Locate(child, LastLink::kKeep, target, kTagChmodStat, FileErrRead, FileMsgRead)) {
    // The error is stored.
  } else if (fstatat64(target.folder, target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    SetError(MakeErrnoError(kTagChmodStat, FileErrRead, FileMsgRead));
  } else if (S_ISLNK(status.st_mode)) {
    // chmod would change the link's target instead.
    SetError(MakeFileError(kTagChmodLink, FileErrNotSupported, FileMsgNotSupported));
  } else if (fchmodat(target.folder, target.name.c_str(), mode, 0) != 0) {
    SetError(MakeErrnoError(kTagChmod, FileErrAccessDenied, FileMsgAccessDenied));
  }
}

// The file type comes from `type` alone: type bits in `mode` are masked off first. A FIFO asked
// for with mode 0100644 is made with 0010000 | 0644 = 0010644, less the umask. The device numbers
// matter only for character and block devices.
void posix_dir::MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                         uint32_t minor) {
  const std::string child = ChildPath(name);
  mode_t type_bits = 0;
  BeneathTarget target;
  if (child.empty()) {
    SetError(MakeFileError(kTagMakeNodeName, FileErrCreate, FileMsgCreate));
  } else if (!NodeTypeBits(type, &type_bits)) {
    SetError(MakeFileError(kTagMakeNodeType, FileErrCreate, FileMsgCreate));
  } else if (!Locate(child, LastLink::kKeep, target, kTagMakeNode, FileErrCreate, FileMsgCreate)) {
    // The error is stored.
  } else if (mknodat(target.folder, target.name.c_str(), type_bits | (mode & ~S_IFMT),
                     makedev(major, minor)) != 0) {
    SetError(MakeErrnoError(kTagMakeNode, FileErrCreate, FileMsgCreate));
  }
}

// `name` is the new entry and `target` the existing one, so linkat gets them in reverse order.
// Both are joined to this directory's path. With flags 0, a target that is a symbolic link is
// linked itself and not followed.
void posix_dir::Link(const char16_t* name, const char16_t* target) {
  const std::string link_path = ChildPath(name);
  const std::string target_path = link_path.empty() ? std::string() : ChildPath(target);
  BeneathTarget link_target;
  BeneathTarget existing;
  if (link_path.empty() || target_path.empty()) {
    SetError(MakeFileError(kTagLinkName, FileErrCreate, FileMsgCreate));
  } else if (!Locate(link_path, LastLink::kKeep, link_target, kTagLink, FileErrCreate,
                     FileMsgCreate) ||
             !Locate(target_path, LastLink::kKeep, existing, kTagLink, FileErrCreate,
                     FileMsgCreate)) {
    // The error is stored.
  } else if (linkat(existing.folder, existing.name.c_str(), link_target.folder,
                    link_target.name.c_str(), 0) != 0) {
    SetError(MakeErrnoError(kTagLink, FileErrCreate, FileMsgCreate));
  }
}

// The target text is stored in the link as given: it is not joined to this directory's path and
// need not exist. Only the place of the link goes through Locate. A relative target is later
// resolved from the directory that holds the link.
void posix_dir::Symlink(const char16_t* name, const char16_t* target, uint32_t /*kind*/,
                        uint32_t /*reserved*/) {
  const std::string link_path = ChildPath(name);
  std::unique_ptr<char[]> target_text(WideToNarrow(target));
  BeneathTarget entry;
  if (link_path.empty() || !target_text) {
    SetError(MakeFileError(kTagSymlinkName, FileErrCreate, FileMsgCreate));
  } else if (!Locate(link_path, LastLink::kKeep, entry, kTagSymlink, FileErrCreate,
                     FileMsgCreate)) {
    // The error is stored.
  } else if (symlinkat(target_text.get(), entry.folder, entry.name.c_str()) != 0) {
    SetError(MakeErrnoError(kTagSymlink, FileErrCreate, FileMsgCreate));
  }
}

// Requests

void posix_dir::Control(RequestBlock* request) {
  if (PosixDirBackupRequest(*this, request)) return;  // BKUP and RSTR
  // A null request is read as tag 0 instead of being dereferenced. The tag decides which request
  // type the block is cast to below, so a new case must pair its tag with the matching type.
  const uint32_t tag = request != nullptr ? request->tag : 0;
  switch (tag) {
    case kRequestSetTimes:
      SetEntryTimes(*RequestAs<RequestSetTimes>(request));
      return;
    case kRequestDevicePath:
      FindDevicePath(*RequestAs<RequestDevicePath>(request));
      return;
    default:
      SetError(MakeFileError(kTagControl, FileErrNotSupported, FileMsgNotSupported));
      return;
  }
}

// Uses the resolved path rather than folder and name, since lstat64 and utimes take only a path.
// The type is checked first so that a link is refused before anything is changed.
void posix_dir::SetEntryTimes(const RequestSetTimes& request) {
  const std::string child = ChildPath(request.name);
  BeneathTarget target;
  if (!Locate(child, LastLink::kKeep, target, kTagSetTimesStat, FileErrRead, FileMsgRead)) return;
  struct stat64 status;
  if (lstat64(target.path.c_str(), &status) != 0) {
    SetError(MakeErrnoError(kTagSetTimesStat, FileErrRead, FileMsgRead));
    return;
  }
  if (S_ISLNK(status.st_mode)) {
    // utimes would change the link's target instead.
    SetError(MakeFileError(kTagSetTimesLink, FileErrNotSupported, FileMsgNotSupported));
    return;
  }
  // The creation time has no POSIX counterpart.
  const timeval times[2] = {MillisecondsToTimeval(request.access_time),
                            MillisecondsToTimeval(request.modification_time)};
  // utimes expects the access time first and the modification time second, the order in which the
  // array is filled.
  if (utimes(target.path.c_str(), times) != 0) {
    SetError(MakeFileError(kTagSetTimes, FileErrWrite, FileMsgWrite));
    return;
  }
  ClearError();
}

// Finds the device on which the directory lies, or would lie if it does not exist yet, by climbing
// to the nearest ancestor that stat64 accepts.
void posix_dir::FindDevicePath(RequestDevicePath& request) {
  std::string candidate = WithTrailingSlash(path_);
  struct stat64 status;
  // For "/a/b/c" the candidates are "/a/b/c/", "/a/b/" and so on up to "/". The trailing slash
  // makes a component that is a plain file fail with ENOTDIR, so the search moves on to its
  // parent. Other errors, such as a denied access, end the search. The size test stops at the top
  // and also keeps `size() - 3` from wrapping around.
  while (stat64(candidate.c_str(), &status) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || candidate.size() <= 2) {
      SetError(MakeFileError(kTagDevicePath, FileErrNotSupported, FileMsgNotSupported));
      return;
    }
    // One level up, keeping the trailing '/'.
    candidate.resize(candidate.rfind('/', candidate.size() - 3) + 1);
  }
  request.device_major = static_cast<uint32_t>(major(status.st_dev));
  request.device_minor = static_cast<uint32_t>(minor(status.st_dev));
  // This is the directory's own path, not the ancestor that was found. The pointer is the one
  // cached by GetPath, so it is valid only as long as this directory exists.
  request.path = GetPath();
  ClearError();
}
