#pragma once
// posix_dir: the library's read-write directory over a directory of the local Linux file system.
//
// A posix_dir stands for a path: creating one never touches the file system, so it may name a
// directory that does not exist; that shows only when an operation reaches the file system. Names
// given to it are converted to the file system's bytes (fileobj/name_conversion.h) and joined to
// its path with JoinPath, so a name may hold several '/'-separated components, "." and "..", or be
// absolute. Every operation keeps its outcome in the directory's error: a failure stores an error
// and returns null, zero or nothing; a success clears it. OpenKnownDir and the pure queries
// (GetPath, Compare, CompareIdentifiers, GetFlags, IsSeparator, GetSeparator) leave the error alone
// when they succeed.
//
// Files opened without `shared` carry a whole-file flock (shared for reading, exclusive for
// writing) that other processes see. The first opening for writing sets SIGXFSZ to ignored for the
// whole process, so that a write beyond the file-size limit fails instead of ending the process.
//
// A posix_dir made with a root is confined below it, and so is every directory opened from it: a
// name that leads lexically outside the root and a path that a symbolic link on the way leads
// outside it (an absolute link text outside the root's path, ".." above the root) are refused with
// 0x40014 and a text naming the path; links that stay below the root are followed, and the root's
// own path is taken as it is. A file opened for writing or created there is never opened through a
// link in its last component (refused with 0x40014 as well), and the changes of an entry (removal,
// renaming, attributes) act on the entry itself. See fileobj/posix_dir_beneath.h for the walk.
//
// A posix_dir has no lock: one object must not be used from two threads at once. Separate objects
// over the same path are independent.
//
// It is host-visible: a host reaches the folders of its own file system (the mounted volume,
// driver folders) through it, as the host-style volume directory (fileobj/host_volume_dir.h) does.
#include <cstdint>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file_error.h"
#include "framework/export.h"

class posix_file;
struct BeneathTarget;
enum class LastLink;
struct WatchRecord;

// Joins the 8-bit `name` to the absolute, normalised `path` in place: a name beginning with '/'
// restarts at the root; empty and "." components are skipped; ".." removes the last component (the
// root stays "/"); anything else is appended. The result has no trailing '/' except for the root.
void JoinPath(std::string& path, const char* name);

class HALVANE_EXPORT posix_dir : public rio_dir {
 public:
  // The entry cursors (fileobj/posix_dir_entries.h): stat_iterator answers the status queries from
  // lstat64, iterator walks the directory, self_iterator describes one entry.
  class stat_iterator;
  class iterator;
  class self_iterator;

  // Stores `path` (the file system's bytes) unchanged; touches nothing else.
  explicit posix_dir(const std::string& path);
  // The same, confined below `root` (absolute and normalised, as JoinPath leaves a path); `path`
  // must be `root` or lie inside it. `root` == `path` makes the directory a root of its own.
  posix_dir(const std::string& path, const std::string& root);
  // Drops the change notification, if one is set.
  ~posix_dir() override;
  posix_dir(const posix_dir&) = delete;
  posix_dir& operator=(const posix_dir&) = delete;

  using o_dir::SetAttributes;

  // Identifiers must be the_identifier objects made by this class's iterators and iterators must be
  // this class's own; anything else is refused with 0x40007.
  ri_file* OpenFile(const char16_t* name, bool shared) override;
  ri_file* OpenFile(i_dir::iterator* entry, bool shared) override;
  ri_file* OpenFile(const file_identifier* id, bool shared) override;
  rio_dir* OpenDir(const char16_t* name) override;
  rio_dir* OpenDir(i_dir::iterator* entry) override;
  rio_dir* OpenDir(const file_identifier* id) override;
  rio_dir* OpenParent(const char16_t** path) override;
  // 143 the system data directory, 144 and 145 $HOME (absolute only), 149 the temporary directory.
  rio_dir* OpenKnownDir(uint32_t id) override;
  i_dir::iterator* Enumerate() override;
  i_dir::iterator* Stat(const char16_t* name) override;
  i_dir::iterator* Stat(const file_identifier* id) override;
  // Null with 0x40011 when the directory does not exist.
  i_dir::iterator* StatSelf() override;
  // The path with a trailing '/' ("/" for the root).
  const char16_t* GetPath() override;
  // By path: 0 the same, 1 `other` lies inside this one, 2 otherwise or not a posix_dir.
  uint32_t Compare(i_dir* other) override;
  // Byte-wise, case-sensitive order of the identifiers' 8-bit names.
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  uint32_t GetFlags() override;
  void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
  // Only '/'.
  bool IsSeparator(char16_t c) override;
  char16_t GetSeparator() override;
  bool QueryFlag() override;
  // Knows "STME" (set an entry's times) and "GSYP" (device of the nearest existing ancestor).
  void Control(RequestBlock* request) override;
  // Watches the directory's modification time from the process's watch thread (watch_thread.cpp).
  void SetNotification(notification* callback) override;
  void Rearm() override;

  ro_file* OpenFileForWrite(const char16_t* name, bool shared) override;
  ro_file* OpenFileForWrite(i_dir::iterator* entry, bool shared) override;
  ro_file* OpenFileForWrite(const file_identifier* id, bool shared) override;
  rio_file* OpenFileRW(const char16_t* name, bool shared) override;
  rio_file* OpenFileRW(i_dir::iterator* entry, bool shared) override;
  rio_file* OpenFileRW(const file_identifier* id, bool shared) override;
  // Mode 0644 without a record. Unshared, an existing file is truncated only once it is locked.
  rio_file* CreateFileRW(const char16_t* name, bool shared,
                         const FileAttributes* attributes) override;

  // The write operations, in this order.
  void Unlink(const char16_t* name) override;
  void Rename(const char16_t* old_name, const char16_t* new_name) override;
  // Mode 0755 without a record.
  void MakeDir(const char16_t* name, const FileAttributes* attributes) override;
  void RemoveDir(const char16_t* name) override;
  // Chmod with the record's mode.
  void SetAttributes(const char16_t* name, const FileAttributes* attributes) override;
  // Of the entry itself; a symbolic link is not followed.
  void Chown(const char16_t* name, uint32_t uid, uint32_t gid) override;
  // Refuses a symbolic link with 0x4000e and changes nothing.
  void Chmod(const char16_t* name, uint32_t mode) override;
  void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                uint32_t minor) override;
  void Link(const char16_t* name, const char16_t* target) override;
  // `target` is stored as it is, not resolved; kind and reserved are not read.
  void Symlink(const char16_t* name, const char16_t* target, uint32_t kind,
               uint32_t reserved) override;

  // Opens `path` with open64 `flags` and `mode` and makes a posix_file of it, locked unless
  // `shared`; null with the directory's error on failure. The files of a directory without a root
  // are opened here; a confined directory opens its files below its root instead.
  virtual posix_file* OpenPath(const std::string& path, int flags, bool shared, uint32_t mode);

  // The directory's path as the file system's bytes.
  const std::string& NarrowPath() const { return path_; }
  // The root below which the directory is confined; empty when it is not.
  const std::string& RootPath() const { return root_; }

  // See CreatePrivateFile (fileobj/private_file.h).
  rio_file* CreatePrivateFile(const char16_t* name);

 private:
  std::string ChildPath(const char16_t* name);
  std::string ChildPath(i_dir::iterator* entry);
  std::string ChildPath(const file_identifier* id);
  std::string ChildPathOf(const char* narrow_name);
  // Where the entry `path` is (below the root when confined); false with the directory's error,
  // of `code` and `message` for a failing system call.
  bool Locate(const std::string& path, LastLink last, BeneathTarget& target, uint64_t tag,
              uint32_t code, FileErrorMessage message);
  // The directory for `path` (below the root when confined), or null with the error.
  rio_dir* NewDir(const std::string& path);
  i_dir::iterator* StatPath(const std::string& path);
  template <typename Name>
  posix_file* OpenChild(Name name, int flags, bool shared);
  posix_file* OpenChildPath(const std::string& path, int flags, bool shared, uint32_t mode);
  // Makes a posix_file of the open `descriptor` (or the directory's error when it is negative).
  posix_file* Adopt(int descriptor, int flags, bool shared);
  rio_file* CreateFile(const std::string& path, bool shared, uint32_t mode);
  void SetEntryTimes(const struct RequestSetTimes& request);
  void FindDevicePath(struct RequestDevicePath& request);

  std::string path_;
  std::string root_;
  char16_t* cached_path_ = nullptr;
  WatchRecord* watch_ = nullptr;
};
