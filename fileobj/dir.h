#pragma once
// The directory interfaces through which the library sees every file system: the read side i_dir
// (with si_dir and ri_dir), the write side o_dir (with ro_dir) and rio_dir, which is both.
//
// These classes are a binary interface shared with the host, which implements rio_dir for the
// Windows volume: their bases, the order of their virtual operations and their argument types must
// not change. Every operation records its outcome in the object's error (file_object) and none
// throws. An operation that creates an object returns a new object owned by the caller, or null;
// the caller deletes it through its virtual destructor. Names are NUL-terminated UTF-16 strings
// relative to the directory they are given to.
//
// An implementation that overrides one form of an overloaded operation hides the others from calls
// through its own type; such implementations bring the base forms back with a using-declaration.
#include <cstdint>
#include <memory>

#include "fileobj/file_object.h"
#include "framework/export.h"

class file_identifier;
class ri_file;
class ro_file;
class rio_file;
class i_dir;
class ri_dir;
class ro_dir;
class rio_dir;

// Well-known directories of OpenKnownDir. Other ids are not supported.
enum KnownDir : uint32_t {
  KnownDirSystemData = 143,   // /var/lib on POSIX
  KnownDirHome = 144,         // the user's home directory ($HOME)
  KnownDirUserProfile = 145,  // the user's home directory as well
  KnownDirTemp = 149,         // the temporary directory; the only one the library asks for
};

// An attribute record given to MakeDir, the file creations and SetAttributes. The second field, a
// POSIX permission mode, is the only one that any implementation here reads; null records ask for
// the implementation's default (POSIX: 0755 for directories, 0644 for files).
struct FileAttributes {
  uint32_t reserved;
  uint32_t mode;
};

// ResolveIdentifier's result: the directory that holds the identified entry and an identifier of
// the entry that is valid in it; both owned by the caller, both null when empty.
struct ResolvedIdentifier {
  i_dir* dir;
  file_identifier* identifier;
};

// Reserved2's result.
struct ReservedPair {
  void* first;
  void* second;
};

// The read operations of a directory.
class HALVANE_EXPORT i_dir : public virtual file_object {
 public:
  class iterator;      // an entry cursor (fileobj/dir_entry.h)
  class notification;  // a change callback (fileobj/dir_entry.h)

  // Opens an existing file for reading. `shared` false locks the file against other openers (a
  // shared lock); true opens it without a lock.
  virtual ri_file* OpenFile(const char16_t* name, bool shared) = 0;
  // The same for the entry on which an iterator of this directory stands.
  virtual ri_file* OpenFile(iterator* entry, bool shared) = 0;
  // The same for an identified entry.
  virtual ri_file* OpenFile(const file_identifier* id, bool shared) = 0;
  // A new directory object for a subdirectory or any relative path, of this object's own kind (a
  // rio_dir on a rio_dir). The directory need not exist; Enumerate or StatSelf on the result tells.
  virtual i_dir* OpenDir(const char16_t* name) = 0;
  virtual i_dir* OpenDir(iterator* entry) = 0;
  virtual i_dir* OpenDir(const file_identifier* id) = 0;
  // Opens the directory that holds the entry named by the relative path *path and, on success,
  // advances *path to the entry's own name (the text after the last separator). A path without a
  // separator gives a new handle on this directory and leaves *path alone.
  virtual i_dir* OpenParent(const char16_t** path) = 0;
  // A second, independent handle on the same directory. Default: null, the error left as it is.
  virtual i_dir* Clone();
  // Opens a well-known directory (KnownDir). Default: error 0x4000e and null.
  virtual i_dir* OpenKnownDir(uint32_t id);
  // A new iterator over the entries, standing on the first entry or already at the end (its error
  // 0x40002).
  virtual iterator* Enumerate() = 0;
  // An iterator with exactly the named entry, carrying its status; null when it does not exist.
  virtual iterator* Stat(const char16_t* name) = 0;
  virtual iterator* Stat(const file_identifier* id) = 0;
  // The same for this directory itself.
  virtual iterator* StatSelf() = 0;
  // The directory's full path, owned by the directory and valid while it lives. Default: null.
  virtual const char16_t* GetPath();
  // 0: the same directory; 1: `other` lies inside this one; 2: neither, unknown, or null.
  virtual uint32_t Compare(i_dir* other) = 0;
  // Orders two identifiers of this directory: 0 equal, negative or positive otherwise.
  virtual int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
  // Property bits that nothing in the library reads. Default: 137.
  virtual uint32_t GetFlags();
  // Sizes in bytes of the file system that holds the directory. Default: all three 0 and error
  // 0x4000e.
  virtual void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available);
  // The volume label into `buffer` of `size` code units. Default: an empty string when size is not
  // 0, error 0x4000e.
  virtual void GetLabel(char16_t* buffer, uint32_t size);
  // Whether `c` separates path components in names given to this directory. Default: '/' and '\'.
  virtual bool IsSeparator(char16_t c);
  // The separator used when this directory builds paths. Default: '\'.
  virtual char16_t GetSeparator();
  // A property that nothing in the library calls. Default: false.
  virtual bool QueryFlag();
  // Default: error 0x4000e, whatever error was pending.
  void Control(RequestBlock* request) override;
  // Installs (null: removes) the change notification; the directory holds one reference to it.
  // Default: error 0x4000e.
  virtual void SetNotification(notification* callback);
  // Re-enables a notification that has fired. Default: nothing.
  virtual void Rearm();
  // The directory that holds the identified entry and an identifier valid in it. Default: OpenDir
  // of "." and the identifier's Clone; see dir.cpp.
  virtual ResolvedIdentifier ResolveIdentifier(const file_identifier* id, uint32_t flags);
  // Reserved places of the binary interface; nothing calls them. Defaults: 0, {null, null}, 0.
  virtual uint32_t Reserved1(uint32_t value, bool flag);
  virtual ReservedPair Reserved2();
  virtual uint32_t Reserved3();
  ~i_dir() override;
};

// A readable directory; adds only its own default of OpenKnownDir.
class HALVANE_EXPORT si_dir : public i_dir {
 public:
  // Default: error 0x4000e and null.
  si_dir* OpenKnownDir(uint32_t id) override;
  ~si_dir() override;
};

// The read-only directory type handed around the library.
class HALVANE_EXPORT ri_dir : public si_dir {
 public:
  // Default: error 0x4000e and null.
  ri_dir* OpenKnownDir(uint32_t id) override;
  ~ri_dir() override;
};

// The write operations of a directory. Except the four openings, every operation returns nothing
// and reports through the object's error only.
class HALVANE_EXPORT o_dir : public virtual file_object {
 public:
  // Opens an existing file for writing (`shared` false: an exclusive lock).
  virtual ro_file* OpenFileForWrite(const char16_t* name, bool shared) = 0;
  // Removes a file.
  virtual void Unlink(const char16_t* name) = 0;
  // Renames an entry within this directory.
  virtual void Rename(const char16_t* old_name, const char16_t* new_name) = 0;
  // Makes `name` a hard link to `target`, both relative to this directory. Default: error 0x4000e.
  virtual void Link(const char16_t* name, const char16_t* target);
  // Makes `name` a symbolic link whose content is `target`, stored unchanged. Default: 0x4000e.
  virtual void Symlink(const char16_t* name, const char16_t* target, uint32_t kind,
                       uint32_t reserved);
  // Creates a directory; a null record takes the implementation's default.
  virtual void MakeDir(const char16_t* name, const FileAttributes* attributes) = 0;
  // Removes an empty directory.
  virtual void RemoveDir(const char16_t* name) = 0;
  // Applies an attribute record (POSIX: its permission mode). Default: error 0x4000e.
  virtual void SetAttributes(const char16_t* name, const FileAttributes* attributes);
  // Applies an attribute word as an iterator's GetAttributes reports it. Default: error 0x4000e.
  virtual void SetAttributes(const char16_t* name, uint32_t attributes);
  // Sets the permission bits. Default: error 0x4000e.
  virtual void Chmod(const char16_t* name, uint32_t mode);
  // Sets the owner of the entry itself (a link is not followed). Default: error 0x4000e.
  virtual void Chown(const char16_t* name, uint32_t uid, uint32_t gid);
  // Creates a special file of an entry type (0 regular, 1 character device, 2 block device, 3 FIFO,
  // 4 socket). Default: error 0x4000e.
  virtual void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                        uint32_t minor);
  // Default: error 0x4000e, whatever error was pending.
  void Control(RequestBlock* request) override;
  // Creates a file, or truncates an existing one, and opens it for writing.
  virtual ro_file* CreateFileForWrite(const char16_t* name, bool shared,
                                      const FileAttributes* attributes) = 0;
  // The write side of OpenDir and OpenParent.
  virtual ro_dir* OpenDirForWrite(const char16_t* name) = 0;
  virtual ro_dir* OpenParentForWrite(const char16_t** path) = 0;
  ~o_dir() override;
};

class HALVANE_EXPORT ro_dir : public o_dir {
 public:
  ~ro_dir() override;
};

// A read-write directory: the type that the exported entry points take and that the host
// implements. The ri_dir side is at the start of the object. An implementation supplies the pure
// operations of i_dir, the write operations Unlink, Rename, MakeDir and RemoveDir, and the file
// openings declared here; everything else has a default.
class HALVANE_EXPORT rio_dir : public ri_dir, public ro_dir {
 public:
  // The openings of a rio_dir give rio_dir objects; these keep their places in the i_dir order.
  rio_dir* OpenDir(const char16_t* name) override = 0;
  rio_dir* OpenDir(iterator* entry) override = 0;
  rio_dir* OpenDir(const file_identifier* id) override = 0;
  rio_dir* OpenParent(const char16_t** path) override = 0;
  // Default: OpenDir of ".".
  rio_dir* Clone() override;
  // Default: error 0x4000e and null.
  rio_dir* OpenKnownDir(uint32_t id) override;
  // Default: error 0x4000e, whatever error was pending; the i_dir and o_dir entries both lead here.
  void Control(RequestBlock* request) override;
  ~rio_dir() override;

  // Opening existing files for writing, by name (o_dir's operation), entry or identifier.
  ro_file* OpenFileForWrite(const char16_t* name, bool shared) override = 0;
  virtual ro_file* OpenFileForWrite(iterator* entry, bool shared) = 0;
  virtual ro_file* OpenFileForWrite(const file_identifier* id, bool shared) = 0;
  // Opens an existing file for reading and writing.
  virtual rio_file* OpenFileRW(const char16_t* name, bool shared) = 0;
  virtual rio_file* OpenFileRW(iterator* entry, bool shared) = 0;
  virtual rio_file* OpenFileRW(const file_identifier* id, bool shared) = 0;
  // Creates or truncates a file and opens it for reading and writing.
  virtual rio_file* CreateFileRW(const char16_t* name, bool shared,
                                 const FileAttributes* attributes) = 0;
  // Default: CreateFileRW, its result seen as ro_file.
  ro_file* CreateFileForWrite(const char16_t* name, bool shared,
                              const FileAttributes* attributes) override;
  // Default: OpenDir, its result seen as ro_dir.
  ro_dir* OpenDirForWrite(const char16_t* name) override;
  // Default: OpenParent, its result seen as ro_dir.
  ro_dir* OpenParentForWrite(const char16_t** path) override;
};

// An owned handle on a directory that the caller was lent: null for null, else OpenDir of ".".
HALVANE_EXPORT i_dir* OpenSelf(i_dir* dir);
HALVANE_EXPORT rio_dir* OpenSelf(rio_dir* dir);

// Deletes the directory through its virtual destructor; nothing for null.
HALVANE_EXPORT void ReleaseDir(i_dir* dir);
HALVANE_EXPORT void ReleaseDir(o_dir* dir);
HALVANE_EXPORT void ReleaseDir(rio_dir* dir);

// The deleter of owned directory handles: ReleaseDir of the handle's own type.
struct DirReleaser {
  void operator()(i_dir* dir) const { ReleaseDir(dir); }
  void operator()(o_dir* dir) const { ReleaseDir(dir); }
  void operator()(rio_dir* dir) const { ReleaseDir(dir); }
};

// Owned handles on directories, released through ReleaseDir.
using DirHandle = std::unique_ptr<i_dir, DirReleaser>;
using RioDirHandle = std::unique_ptr<rio_dir, DirReleaser>;
