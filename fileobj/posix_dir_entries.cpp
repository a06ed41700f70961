/*
 * Answers questions about directory entries from lstat64 records, for a walk over an open stream
 * or for one fixed path. Attribute queries go through Load to the subclass's LoadStat: the walk
 * calls StatPath again, while the single-entry cursor relies on the record read at construction. A
 * held error stops the walk and turns answers into failure values. Converted names and link texts
 * are cached per entry, so ResetEntry must run whenever the walk moves on.
 */
#include "fileobj/posix_dir_entries.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "fileobj/file_error.h"
#include "fileobj/name_conversion.h"
#include "fileobj/posix_error.h"
#include "fileobj/the_identifier.h"

namespace {

constexpr uint64_t kTagStatPath = 0x7d2f81c4e96a0b35ULL;
constexpr uint64_t kTagEndOfListing = 0x3ab09e5d7c41f268ULL;
constexpr uint64_t kTagSelfNext = 0xe61c5a2f0d98b743ULL;
constexpr uint64_t kTagSelfNoStatus = 0x91f4c7d03b2e6a58ULL;

// The largest link text read; longer ones are cut.
constexpr size_t kLinkTargetBytes = 4095;

constexpr uint32_t kFailedLinkCount = 1;

// Fractions of a millisecond are cut: 2 s and 345678901 ns give 2000 + 345 = 2345. A time before
// 1970 is negative and wraps in the cast: -1 s and 500000000 ns give -500, returned as 2^64 - 500.
uint64_t Milliseconds(const struct timespec& time) {
  const int64_t seconds = static_cast<int64_t>(time.tv_sec);
  const int64_t nanoseconds = static_cast<int64_t>(time.tv_nsec);
  return static_cast<uint64_t>(seconds * 1000 + nanoseconds / 1000000);
}

uint32_t TypeOfMode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return EntryTypeDirectory;
    case S_IFIFO:
      return EntryTypeFifo;
    case S_IFCHR:
      return EntryTypeCharDevice;
    case S_IFBLK:
      return EntryTypeBlockDevice;
    case S_IFLNK:
      return EntryTypeSymlink;
    case S_IFSOCK:
      return EntryTypeSocket;
    default:
      return EntryTypeRegular;
  }
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

// stat_iterator

posix_dir::stat_iterator::~stat_iterator() { ResetEntry(); }

// Pointers handed out by GetName and GetLinkTarget die here. The cleared status flag lets
// iterator::GetType use d_type again for the next entry.
void posix_dir::stat_iterator::ResetEntry() {
  delete[] wide_name_;
  wide_name_ = nullptr;
  delete[] wide_link_target_;
  wide_link_target_ = nullptr;
  status_valid_ = false;
  link_path_.clear();
  link_state_ = 0;
}

void posix_dir::stat_iterator::StatPath(const std::string& path) {
  if (lstat64(path.c_str(), &status_) != 0) {
    status_valid_ = false;
    SetError(MakeErrnoError(kTagStatPath, FileErrRead, FileMsgRead));
    return;
  }
  ClearError();
  status_valid_ = true;
  // A walk re-reads the status for every query; the link target is read once per entry.
  if (S_ISLNK(status_.st_mode) && link_path_ != path) {
    // The path is kept for the readlink in GetLinkTarget; state 0 makes that method read the text
    // anew.
    link_path_ = path;
    link_state_ = 0;
    delete[] wide_link_target_;
    wide_link_target_ = nullptr;
  }
}

bool posix_dir::stat_iterator::Load() {
  LoadStat();
  return good();
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
  if (failed()) return nullptr;
  const char* narrow = GetNarrowName();
  if (narrow == nullptr) return nullptr;
  const char16_t* wide = GetName();
  // The length counts the terminating zero: "a.txt" is passed with 6. A failed allocation returns
  // null without setting an error.
  return new (std::nothrow)
      the_identifier(wide != nullptr ? wide : u"", narrow, strlen(narrow) + 1);
}

const char16_t* posix_dir::stat_iterator::GetName() {
  if (failed()) return nullptr;
  if (wide_name_ == nullptr) {
    const char* narrow = GetNarrowName();
    if (narrow != nullptr) wide_name_ = NarrowToWide(narrow);
  }
  return wide_name_;
}

uint64_t posix_dir::stat_iterator::GetSize() {
  return Load() ? static_cast<uint64_t>(static_cast<int64_t>(status_.st_size)) : 0;
}

uint64_t posix_dir::stat_iterator::GetAllocatedSize() {
  // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096
  // bytes.
  return Load() ? static_cast<uint64_t>(status_.st_blocks) * 512 : 0;
}

uint32_t posix_dir::stat_iterator::GetType() { return Load() ? TypeOfMode(status_.st_mode) : 0; }

uint64_t posix_dir::stat_iterator::GetMTime() { return Load() ? Milliseconds(status_.st_mtim) : 0; }

uint64_t posix_dir::stat_iterator::GetCTime() { return Load() ? Milliseconds(status_.st_ctim) : 0; }

uint64_t posix_dir::stat_iterator::GetATime() { return Load() ? Milliseconds(status_.st_atim) : 0; }

uint32_t posix_dir::stat_iterator::GetMode() { return Load() ? status_.st_mode : kUnknownMode; }

bool posix_dir::stat_iterator::IsHidden() {
  if (failed()) return true;
  const char* narrow = GetNarrowName();
  return narrow == nullptr || narrow[0] == '.';
}

uint32_t posix_dir::stat_iterator::GetUid() { return Load() ? status_.st_uid : kUnknownId; }

uint32_t posix_dir::stat_iterator::GetGid() { return Load() ? status_.st_gid : kUnknownId; }

uint32_t posix_dir::stat_iterator::GetLinkCount() {
  return Load() ? static_cast<uint32_t>(status_.st_nlink) : kFailedLinkCount;
}

uint32_t posix_dir::stat_iterator::GetDeviceMajor() {
  return Load() ? static_cast<uint32_t>(major(status_.st_rdev)) : 0;
}

uint32_t posix_dir::stat_iterator::GetDeviceMinor() {
  return Load() ? static_cast<uint32_t>(minor(status_.st_rdev)) : 0;
}

uint64_t posix_dir::stat_iterator::GetInode() {
  return Load() ? static_cast<uint64_t>(status_.st_ino) : 0;
}

const char16_t* posix_dir::stat_iterator::GetLinkTarget() {
  if (!Load() || !S_ISLNK(status_.st_mode)) return nullptr;
  if (link_state_ == 0) {
    char target[kLinkTargetBytes + 1];
    // readlink writes no terminator, so the buffer has one byte more than it may fill.
    const ssize_t length = readlink(link_path_.c_str(), target, kLinkTargetBytes);
    if (length > 0) {
      target[length] = '\0';
      wide_link_target_ = NarrowToWide(target);
    }
    // A failed conversion also ends as -1, which keeps later queries from trying again for this
    // entry.
    link_state_ = wide_link_target_ != nullptr ? 1 : -1;
  }
  return wide_link_target_;
}

// self_iterator

posix_dir::self_iterator::self_iterator(const std::string& path) {
  // "/srv/data" gives "data"; "/" has nothing after its slash, so the name is set to "/" below.
  const size_t slash = path.rfind('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty()) name_ = "/";
  StatPath(path);
}

void posix_dir::self_iterator::Next() {
  if (good()) SetError(MakeFileError(kTagSelfNext, FileErrNotSupported, FileMsgNotSupported));
}

const char* posix_dir::self_iterator::GetNarrowName() { return name_.c_str(); }

// Never reads the status again. The error is set here only when no error is held although the
// record is invalid.
void posix_dir::self_iterator::LoadStat() {
  if (good() && !StatusValid()) {
    SetError(MakeFileError(kTagSelfNoStatus, FileErrNotSupported, FileMsgNotSupported));
  }
}

// iterator

posix_dir::iterator::iterator(const std::string& dir_path, DIR* stream)
    : prefix_(dir_path), stream_(stream) {
  // A path of one character is the root, which already ends in '/'; "/srv" becomes "/srv/".
  if (prefix_.size() != 1) prefix_ += '/';
  Next();
}

posix_dir::iterator::~iterator() { closedir(stream_); }

void posix_dir::iterator::Next() {
  if (failed()) return;
  // The cached name belongs to the entry being left; if it were kept, GetName would give it for
  // the next one.
  ResetEntry();
  // A read error of the stream cannot be told from its end.
  do {
    entry_ = readdir64(stream_);
  } while (entry_ != nullptr && IsDotOrDotDot(entry_->d_name));
  if (entry_ == nullptr) {
    SetError(MakeFileError(kTagEndOfListing, FileErrEndOfFile, FileMsgEndOfFile));
  }
}

uint32_t posix_dir::iterator::GetType() {
  // d_type saves an lstat64 when a listing asks only for types. A file system may report
  // DT_UNKNOWN, which falls through to the status.
  if (good() && entry_ != nullptr && !StatusValid()) {
    switch (entry_->d_type) {
      case DT_FIFO:
        return EntryTypeFifo;
      case DT_CHR:
        return EntryTypeCharDevice;
      case DT_DIR:
        return EntryTypeDirectory;
      case DT_BLK:
        return EntryTypeBlockDevice;
      case DT_REG:
        return EntryTypeRegular;
      case DT_LNK:
        return EntryTypeSymlink;
      case DT_SOCK:
        return EntryTypeSocket;
      default:
        break;
    }
  }
  return stat_iterator::GetType();
}

const char* posix_dir::iterator::GetNarrowName() {
  return entry_ != nullptr ? entry_->d_name : nullptr;
}

void posix_dir::iterator::LoadStat() {
  // Without this check a successful StatPath would clear the held error and a failed walk would
  // resume; entry_ is null past the last entry.
  if (failed() || entry_ == nullptr) return;
  StatPath(prefix_ + entry_->d_name);
}
