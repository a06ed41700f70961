/*
 * Lets a handle act on one file through the implementation it owns, which calls its own directory
 * object either by name or by the directory's identifier. The flag by_name_ is settled during
 * construction and picks the matching overload in every later call. Copying a handle goes through
 * the virtual Clone, so the copy keeps the read-only or writable class of its source. Iterators
 * and files are passed on to the caller, while the directory from GetDir stays with the
 * identifier.
 */
#include "fileobj/file_identifier_handle.h"

#include <new>

#include "fileobj/file.h"

namespace Processor {

namespace {

// A heap copy of `name`, or null without memory. String allocates through its own operator new,
// which has no non-throwing form.
String* CopyName(const String& name) {
  try {
    return new String(name);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// FileIdentifier: the handle forwards to its implementation.

FileIdentifier::FileIdentifier(const FileIdentifier& other)
    : impl_(other.impl_ != nullptr ? other.impl_->Clone() : nullptr) {}

FileIdentifier& FileIdentifier::operator=(const FileIdentifier& other) {
  // The clone is made before Reset deletes the old implementation. When the source is unset or its
  // Clone gives null, this handle ends up unset.
  if (this != &other) Reset(other.impl_ != nullptr ? other.impl_->Clone() : nullptr);
  return *this;
}

FileIdentifier::~FileIdentifier() { delete impl_; }

// Must not be given the implementation already held, since that is deleted before the pointer is
// stored.
void FileIdentifier::Reset(FileIdentifier* impl) noexcept {
  delete impl_;
  impl_ = impl;
}

i_dir* FileIdentifier::GetDir() { return impl_ != nullptr ? impl_->GetDir() : nullptr; }

rio_dir* FileIdentifier::GetRIODir() { return impl_ != nullptr ? impl_->GetRIODir() : nullptr; }

i_dir::iterator* FileIdentifier::Stat() { return impl_ != nullptr ? impl_->Stat() : nullptr; }

String FileIdentifier::GetName() { return impl_ != nullptr ? impl_->GetName() : String(); }

ri_file* FileIdentifier::OpenForRead() { return impl_ != nullptr ? impl_->OpenForRead() : nullptr; }

ro_file* FileIdentifier::OpenForWrite() {
  return impl_ != nullptr ? impl_->OpenForWrite() : nullptr;
}

ro_file* FileIdentifier::Create() { return impl_ != nullptr ? impl_->Create() : nullptr; }

FileIdentifier* FileIdentifier::Clone() const { return nullptr; }

// FileIdentifierI

FileIdentifierI::FileIdentifierI(i_dir* dir, const String& name)
    : by_name_(true), dir_(OpenSelf(dir)), name_(new String(name)), id_(nullptr) {}

// Starts as an identifier by name and switches once the iterator hands over an identifier, which
// this object then owns. The name is copied only when none came.
FileIdentifierI::FileIdentifierI(i_dir* dir, i_dir::iterator* entry)
    : by_name_(true), dir_(OpenSelf(dir)), name_(nullptr), id_(nullptr) {
  if (entry != nullptr) id_ = entry->GetIdentifier();
  if (id_ != nullptr) {
    by_name_ = false;
    return;
  }
  name_ = new String(entry != nullptr ? entry->GetName() : nullptr);
}

// The flag follows from `name` alone, so a caller passes exactly one of `name` and `id` and leaves
// the other null.
FileIdentifierI::FileIdentifierI(i_dir* dir, String* name, file_identifier* id) noexcept
    : by_name_(name != nullptr), dir_(dir), name_(name), id_(id) {}

FileIdentifierI::~FileIdentifierI() {
  delete dir_;
  delete name_;
  delete id_;
}

// The copy has a handle of its own on the same directory. When the name or the identifier cannot
// be copied there is no copy.
FileIdentifier* FileIdentifierI::Clone() const {
  return CloneAs<FileIdentifierI>([this]() -> i_dir* { return OpenSelf(dir_); });
}

// Copies the name or identifier first and opens the directory last, so the early returns have
// nothing to release. A null directory does not stop the copy: it is made without one.
template <typename Copy, typename OpenDir>
FileIdentifier* FileIdentifierI::CloneAs(OpenDir open_dir) const {
  String* name = nullptr;
  file_identifier* id = nullptr;
  if (by_name_) {
    name = CopyName(*name_);
    if (name == nullptr) return nullptr;
  } else {
    id = id_->Clone();
    if (id == nullptr) return nullptr;
  }
  i_dir* dir = open_dir();
  auto* copy = new (std::nothrow) Copy(dir, name, id);
  // Without memory the constructor never ran and took no ownership, so the three parts are still
  // this function's to delete.
  if (copy == nullptr) {
    delete dir;
    delete name;
    delete id;
  }
  return copy;
}

const char16_t* FileIdentifierI::NameBuffer() const { return by_name_ ? name_->c_str() : nullptr; }

i_dir* FileIdentifierI::GetDir() { return dir_; }

rio_dir* FileIdentifierI::GetRIODir() { return nullptr; }

i_dir::iterator* FileIdentifierI::Stat() {
  if (dir_ == nullptr) return nullptr;
  return by_name_ ? dir_->Stat(NameBuffer()) : dir_->Stat(id_);
}

String FileIdentifierI::GetName() {
  if (by_name_) return *name_;
  if (dir_ == nullptr) return String();
  // An identifier carries no name, so the entry is looked up again and the name read from the
  // fresh iterator.
  i_dir::iterator* status = dir_->Stat(id_);
  if (status == nullptr) return String();
  // The characters belong to the iterator, so they go into a String before it is deleted.
  String name(status->GetName());
  delete status;
  return name;
}

ri_file* FileIdentifierI::OpenForRead() {
  if (dir_ == nullptr) return nullptr;
  return by_name_ ? dir_->OpenFile(NameBuffer(), false) : dir_->OpenFile(id_, false);
}

ro_file* FileIdentifierI::OpenForWrite() { return nullptr; }

ro_file* FileIdentifierI::Create() { return nullptr; }

// FileIdentifierRIO: its directory handle is the rio_dir that OpenSelf gives on a rio_dir.

FileIdentifierRIO::FileIdentifierRIO(rio_dir* dir, const String& name)
    : FileIdentifierI(OpenSelf(dir), new String(name), nullptr) {}

FileIdentifierRIO::FileIdentifierRIO(i_dir* dir, String* name, file_identifier* id) noexcept
    : FileIdentifierI(dir, name, id) {}

FileIdentifier* FileIdentifierRIO::Clone() const {
  // dir_ is kept as an i_dir pointer; the cast makes OpenSelf work on a rio_dir, which the copy
  // needs for its own writes.
  return CloneAs<FileIdentifierRIO>(
      [this]() -> i_dir* { return OpenSelf(dynamic_cast<rio_dir*>(dir_)); });
}

// Null also when dir_ is null, which OpenForWrite and Create test before they use the result.
rio_dir* FileIdentifierRIO::GetRIODir() { return dynamic_cast<rio_dir*>(dir_); }

ro_file* FileIdentifierRIO::OpenForWrite() {
  rio_dir* dir = GetRIODir();
  if (dir == nullptr) return nullptr;
  return by_name_ ? dir->OpenFileForWrite(NameBuffer(), false) : dir->OpenFileForWrite(id_, false);
}

ro_file* FileIdentifierRIO::Create() {
  rio_dir* dir = GetRIODir();
  // CreateFileRW is given a name here, so an identifier held by id_ cannot create.
  if (dir == nullptr || !by_name_) return nullptr;
  return dir->CreateFileRW(NameBuffer(), false, nullptr);
}

// Factories

void NewFileIdentifierRIO(FileIdentifier& handle, rio_dir* dir, const String& name) {
  // The new implementation is complete before Reset deletes the old one, so `dir` may be the
  // directory that `handle` itself still owns.
  handle.Reset(new FileIdentifierRIO(dir, name));
}

// `entry` is only read during construction and stays with the caller, who may move or delete it
// afterwards.
void NewFileIdentifierI(FileIdentifier& handle, i_dir* dir, i_dir::iterator* entry) {
  handle.Reset(new FileIdentifierI(dir, entry));
}

}  // namespace Processor
