#pragma once
// The small interfaces that travel with the directories: the entry cursor i_dir::iterator and the
// change callback i_dir::notification (the entry handle file_identifier has a header of its own).
//
// Like the directory interfaces these are a binary interface shared with the host, whose rio_dir
// hands out iterators and identifiers of its own: the order of their virtual operations must not
// change.
#include <cstdint>

#include "fileobj/dir.h"
#include "fileobj/file_identifier.h"
#include "fileobj/file_object.h"
#include "framework/export.h"

// Entry types (iterator GetType), also the node types of o_dir::MakeNode where they overlap.
enum EntryType : uint32_t {
  EntryTypeRegular = 0,  // also anything not listed
  EntryTypeCharDevice = 1,
  EntryTypeBlockDevice = 2,
  EntryTypeFifo = 3,
  EntryTypeSocket = 4,
  EntryTypeSymlink = 5,
  EntryTypeDirectory = 128,
};

// What the queries answer for a value that is not known.
constexpr uint32_t kNoAttributes = 0xFFFFFFFF;  // GetAttributes: no attribute word
constexpr uint32_t kUnknownMode = 0xFFFFFFFF;   // GetMode
constexpr uint32_t kUnknownId = 0xFFFFFFFF;     // GetUid, GetGid

// A cursor over the entries of a directory, carrying the status of one entry at a time. Enumerate
// returns one standing on the first entry, or already at the end (error 0x40002); the caller reads
// the entry, calls Next, and stops at 0x40002 (any other error ends the walk as a failure). Stat
// and StatSelf return one with a single entry, which does not support Next.
//
// While an iterator holds an error its queries answer their failure values. Times are milliseconds
// since 1970-01-01 UTC, 0 when unknown.
class HALVANE_EXPORT i_dir::iterator : public virtual file_object {
 public:
  ~iterator() override;
  // Moves to the next entry; past the last one the error becomes 0x40002.
  virtual void Next() = 0;
  // A handle on the current entry, usable with the directory after the iterator has moved on; new,
  // owned by the caller, or null.
  virtual file_identifier* GetIdentifier() = 0;
  // The entry's name, owned by the iterator, valid until the next Next.
  virtual const char16_t* GetName() = 0;
  // Entry properties without a known meaning. Default: 0.
  virtual uint32_t QueryExtra1();
  // A second name of the entry. Default: GetName.
  virtual const char16_t* GetName2();
  // Default: 0.
  virtual uint32_t QueryExtra2();
  // Size in bytes.
  virtual uint64_t GetSize() = 0;
  // Bytes allocated on the medium. Default: GetSize.
  virtual uint64_t GetAllocatedSize();
  // An EntryType.
  virtual uint32_t GetType() = 0;
  // Last modification, last status change, creation and last access. Defaults: 0.
  virtual uint64_t GetMTime();
  virtual uint64_t GetCTime();
  virtual uint64_t GetCreationTime();
  virtual uint64_t GetATime();
  // An attribute word for o_dir::SetAttributes; kNoAttributes means none. Default: kNoAttributes.
  virtual uint32_t GetAttributes();
  // POSIX mode, type and permission bits; kUnknownMode when unknown. Default: kUnknownMode.
  virtual uint32_t GetMode();
  // Whether the entry counts as hidden. Default: false.
  virtual bool IsHidden();
  // Owning user and group ids. Defaults: kUnknownId.
  virtual uint32_t GetUid();
  virtual uint32_t GetGid();
  // Default: 0.
  virtual uint32_t QueryExtra3();
  // Number of hard links. Default: 1.
  virtual uint32_t GetLinkCount();
  // Major and minor number of a device entry. Defaults: 0.
  virtual uint32_t GetDeviceMajor();
  virtual uint32_t GetDeviceMinor();
  // Default: 1.
  virtual uint32_t QueryExtra4();
  // Inode number. Default: 0.
  virtual uint64_t GetInode();
  // The content of a symbolic link, owned by the iterator; null for other entries. Default: null.
  virtual const char16_t* GetLinkTarget();
};

// The change callback that i_dir::SetNotification installs. Reference-counted: it starts with one
// reference, and a directory that accepts it holds one more until the notification is replaced or
// removed or the directory is destroyed. The counts change atomically, so a directory and a watch
// thread may share one notification.
class HALVANE_EXPORT i_dir::notification {
 public:
  notification() = default;
  notification(const notification&) = delete;
  notification& operator=(const notification&) = delete;

  // Called when the directory changed. `changed` is valid only during the call. A notification
  // fires once per arming (i_dir::Rearm).
  virtual void OnChange(i_dir* changed) = 0;
  virtual ~notification();

  void AddRef() noexcept;
  // Drops one reference; the last one deletes the notification through its virtual destructor.
  void Release() noexcept;

 private:
  volatile int32_t count_ = 1;
};
