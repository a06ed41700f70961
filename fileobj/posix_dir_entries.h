#pragma once
// The entry cursors of posix_dir. Both answer the status queries from the entry's own status record
// as lstat64 gives it: a symbolic link is described itself, never followed.
//
// posix_dir::iterator walks an open directory stream (never reporting "." and ".."); each status
// query reads the status afresh, so the values reflect the entry at the time of the query, and an
// entry that disappeared in between ends the walk with its error. posix_dir::self_iterator
// describes exactly one entry, read once at construction; it does not support Next.
//
// Any error is final for an iterator: Next no longer advances and every query answers its failure
// value (0 for sizes, times, types, device numbers and inodes, 0xFFFFFFFF for the mode and the ids,
// 1 for the link count, null for names).
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fileobj/posix_dir.h"

class posix_dir::stat_iterator : public i_dir::iterator {
 public:
  stat_iterator() = default;
  ~stat_iterator() override;
  stat_iterator(const stat_iterator&) = delete;
  stat_iterator& operator=(const stat_iterator&) = delete;

  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override;
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override;
  uint64_t GetMTime() override;
  uint64_t GetCTime() override;
  uint64_t GetATime() override;
  uint32_t GetMode() override;
  // Whether the name begins with '.'; true while an error is held or without a name.
  bool IsHidden() override;
  uint32_t GetUid() override;
  uint32_t GetGid() override;
  uint32_t GetLinkCount() override;
  uint32_t GetDeviceMajor() override;
  uint32_t GetDeviceMinor() override;
  uint64_t GetInode() override;
  // The link's text as stored, read once per entry; null for other entries or when it cannot be
  // read (the iterator's error is not touched then).
  const char16_t* GetLinkTarget() override;

  // The entry's 8-bit name, owned by the iterator, or null.
  virtual const char* GetNarrowName() = 0;
  // Makes the status record current; every attribute query calls it first.
  virtual void LoadStat() = 0;

 protected:
  // lstat64 of `path` into the record: success clears the error, failure stores the mapped error
  // (default 0x40001) and marks the record invalid.
  void StatPath(const std::string& path);
  // Forgets everything about the current entry.
  void ResetEntry();
  bool StatusValid() const { return status_valid_; }
  const struct stat64& Status() const { return status_; }

 private:
  // Whether the record can answer: loads it and tells whether no error is held.
  bool Load();

  char16_t* wide_name_ = nullptr;
  char16_t* wide_link_target_ = nullptr;
  bool status_valid_ = false;
  struct stat64 status_ = {};
  std::string link_path_;
  // 0 the link target was not read yet, positive it was read, -1 reading failed.
  int32_t link_state_ = 0;
};

class posix_dir::self_iterator : public posix_dir::stat_iterator {
 public:
  // The entry is the last component of `path` ("/" for the root); its status is read here, and the
  // iterator's error tells whether the entry exists.
  explicit self_iterator(const std::string& path);

  // Stores 0x4000e unless an error is held; never advances.
  void Next() override;
  const char* GetNarrowName() override;
  void LoadStat() override;

 private:
  std::string name_;
};

class posix_dir::iterator : public posix_dir::stat_iterator {
 public:
  // Adopts `stream` and moves to the first entry (or to the end, error 0x40002).
  iterator(const std::string& dir_path, DIR* stream);
  ~iterator() override;

  void Next() override;
  // From the entry's d_type when no status was read for it yet.
  uint32_t GetType() override;
  const char* GetNarrowName() override;
  void LoadStat() override;

 private:
  std::string prefix_;  // the directory's path and '/'
  DIR* stream_;
  struct dirent64* entry_ = nullptr;
};
