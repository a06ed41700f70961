#pragma once
// Processor::FileIdentifier: one file of one directory object, in a form that outlives the
// directory object and the iterator it was made from. It holds its own handle on the directory
// (OpenSelf) and either the file's name or the directory's own identifier of the entry, and it can
// stat, name, open and create that file later.
//
// FileIdentifier is a handle holding one implementation; FileIdentifierI (read side) and
// FileIdentifierRIO (read and write) are the implementations, derived from the handle class so
// that one set of operations serves both levels. A handle without implementation answers every
// operation with null (the empty string for GetName).
//
// An identifier keeps no error of its own: a failed operation returns null (or the empty name) and
// the reason stays in the identifier's directory handle (GetDir, then TakeError). An identifier
// whose directory could not be opened has no handle; its operations then return null.
#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "framework/string.h"

class ri_file;
class ro_file;

namespace Processor {

class FileIdentifier {
 public:
  // A handle without implementation.
  FileIdentifier() noexcept : impl_(nullptr) {}
  // Copies clone the implementation; a handle without one copies as one without.
  FileIdentifier(const FileIdentifier& other);
  FileIdentifier& operator=(const FileIdentifier& other);

  // Deletes the implementation.
  virtual ~FileIdentifier();
  // The identifier's directory handle, owned by the identifier, or null.
  virtual i_dir* GetDir();
  // The same as a rio_dir; null for a read-only identifier.
  virtual rio_dir* GetRIODir();
  // A new iterator carrying the file's status (caller owns), or null.
  virtual i_dir::iterator* Stat();
  // The file's name; empty when it cannot be found out.
  virtual String GetName();
  // The file opened for reading (locked, not shared), or null.
  virtual ri_file* OpenForRead();
  // The file opened for writing (locked); null for a read-only identifier.
  virtual ro_file* OpenForWrite();
  // The file created or truncated and opened for writing (locked); null for a read-only identifier
  // and for one that holds the directory's identifier instead of a name.
  virtual ro_file* Create();

  // Whether the handle holds an implementation.
  bool IsSet() const noexcept { return impl_ != nullptr; }

  // Replaces the implementation with `impl` (taking ownership); used by the factories below.
  void Reset(FileIdentifier* impl) noexcept;

 protected:
  // A copy of this implementation (caller owns), or null. The handle itself has none.
  virtual FileIdentifier* Clone() const;

 private:
  FileIdentifier* impl_;  // always null inside an implementation object
};

class FileIdentifierI : public FileIdentifier {
 public:
  // The file named `name` in `dir`.
  FileIdentifierI(i_dir* dir, const String& name);
  // The entry on which `entry`, an iterator of `dir`, stands: by the directory's identifier of it,
  // or by its name when the iterator gives none.
  FileIdentifierI(i_dir* dir, i_dir::iterator* entry);
  ~FileIdentifierI() override;
  FileIdentifierI(const FileIdentifierI&) = delete;
  FileIdentifierI& operator=(const FileIdentifierI&) = delete;

  i_dir* GetDir() override;
  rio_dir* GetRIODir() override;
  i_dir::iterator* Stat() override;
  String GetName() override;
  ri_file* OpenForRead() override;
  ro_file* OpenForWrite() override;
  ro_file* Create() override;

 protected:
  // For the copies: takes ownership of `dir`, `name` and `id`.
  FileIdentifierI(i_dir* dir, String* name, file_identifier* id) noexcept;
  FileIdentifier* Clone() const override;
  // A copy of class `Copy` (constructed from a directory handle, a name and an identifier, as this
  // class is) with the directory handle that `open_dir` gives and a copy of the name or the
  // identifier; null when one of those cannot be copied.
  template <typename Copy, typename OpenDir>
  FileIdentifier* CloneAs(OpenDir open_dir) const;
  // The name's terminated buffer, or null when the file is held by identifier.
  const char16_t* NameBuffer() const;

  bool by_name_;
  i_dir* dir_;           // owned; null when the directory could not be opened
  String* name_;         // owned, when by_name_
  file_identifier* id_;  // owned, when !by_name_
};

class FileIdentifierRIO : public FileIdentifierI {
 public:
  // The file named `name` in `dir`, which it may create.
  FileIdentifierRIO(rio_dir* dir, const String& name);

  rio_dir* GetRIODir() override;
  ro_file* OpenForWrite() override;
  ro_file* Create() override;

 protected:
  FileIdentifier* Clone() const override;

 private:
  friend class FileIdentifierI;  // CloneAs makes the copies
  FileIdentifierRIO(i_dir* dir, String* name, file_identifier* id) noexcept;
};

// Sets `handle` up with a new FileIdentifierRIO(dir, name).
void NewFileIdentifierRIO(FileIdentifier& handle, rio_dir* dir, const String& name);
// Sets `handle` up with a new FileIdentifierI(dir, entry).
void NewFileIdentifierI(FileIdentifier& handle, i_dir* dir, i_dir::iterator* entry);

}  // namespace Processor
