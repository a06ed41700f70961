#pragma once
// FileRegKey and FileRegValue: the registry interfaces of registry/reg_key.h over the key handles
// of a hive file (registry/hive/file_reg.h).
//
// A FileRegKey owns one key handle and holds its parent key (the key it was opened or created
// from); the root key, made by FileRegKey::Open, owns the handle that owns the hive. Values and
// iterators borrow their key's handle and hold the key. So the hive is closed, and its changes are
// written back, when the last key, value or iterator of that hive goes.
//
// A key whose hive could not be opened has no handle: it has no values and no subkeys, opens and
// creates nothing, and every write through it fails.
//
// Values are read and written as Variants by these tables:
//
//   stored type      Get               GetTyped
//   1 REG_SZ         TString           TString, kind 0
//   2 REG_EXPAND_SZ  TString           TBinary of the bytes, kind 1
//   7 REG_MULTI_SZ   TBinary           TBinary, kind 2
//   4 REG_DWORD      TULong            TULong, kind 0
//   11 REG_QWORD     TLong64           TLong64, kind 0
//   anything else    TBinary           TBinary, kind 0
//
// A text ends at its first NUL; empty binary data reads as TEmpty; a REG_DWORD or REG_QWORD value
// whose data is shorter than its 4 or 8 bytes reads with the missing bytes as 0.
//
//   Variant tag              Set stores
//   TLong, TULong            REG_DWORD, 4 bytes
//   TString                  REG_SZ, the text and its NUL
//   TLong64, TULong64        REG_QWORD, 8 bytes
//   TBinary                  REG_BINARY, the bytes
//   TEmpty                   nothing; true
//   any other tag            nothing; false
#include <cstdint>
#include <memory>

#include "framework/auto_ref.h"
#include "framework/member_ref.h"
#include "framework/meta_class.h"
#include "framework/string.h"
#include "framework/variant.h"
#include "registry/reg_key.h"

class file_reg;
class rio_dir;

namespace registry {
class HiveFile;
}

constexpr uint32_t InterfaceIdFileRegKey = 0xb674c206;
constexpr uint32_t InterfaceIdFileRegValue = 0x8ee1d206;

class FileRegKey : public Processor::RegKey {
 public:
  using InterfaceInfo =
      Processor::InterfaceType<FileRegKey, InterfaceIdFileRegKey, Processor::RegKey>;

  class Iterator;
  class SubkeyIterator;

  // The root key of the hive file `name` of `directory`, opened read-write. A key is returned also
  // when the file is missing or not a valid hive; it then has no handle.
  static Processor::AutoRef<Processor::RegKey> Open(rio_dir* directory, const WString& name);
  // The same over a byte store of the caller's (tests and tools).
  static Processor::AutoRef<Processor::RegKey> Open(std::unique_ptr<registry::HiveFile> file);

  // Deletes the handle (a root key's closes and writes its hive), then releases the parent.
  ~FileRegKey() override;

  Processor::RegKey::Iterator* Values() override;
  Processor::RegKey::SubkeyIterator* Subkeys() override;
  Processor::String GetName() override;
  Processor::AutoRef<Processor::RegValue> OpenValue(const Processor::String& name) override;
  Processor::AutoRef<Processor::RegValue> OpenValue(const char16_t* name) override;
  void DeleteValue(const Processor::String& name) override;
  Processor::AutoRef<Processor::RegKey> CreateKey(const Processor::String& path) override;
  Processor::AutoRef<Processor::RegKey> OpenKey(const Processor::String& path) override;
  void DeleteKey(const Processor::String& name) override;

  Processor::InterfaceRef QueryInterface(uint32_t id) override;
  Processor::MetaClass* GetMetaClass() override;

  // Whether the key has a hive behind it.
  bool HasHandle() const { return handle_ != nullptr; }
  // Whether anything but the caller's one reference holds this key: another holder, or a key,
  // value or iterator made from it.
  bool HasOtherReferences() const;
  // For a root key that nothing but the caller's reference holds: closes the hive now and tells
  // whether everything it had to write (new bins, base block, the final flush) was written. The
  // key has no handle afterwards. False, with nothing done, for a key without a handle, a key that
  // is not a root, or one that other references still hold.
  bool CloseHive();

 private:
  // Takes over `handle` (null allowed) and holds `parent` (null for a root key).
  FileRegKey(file_reg* handle, FileRegKey* parent);

  Processor::AutoRef<Processor::RegKey> Wrap(file_reg* handle);

  file_reg* handle_;
  Processor::MemberRef<FileRegKey> parent_;
};

class FileRegValue : public Processor::TypedRegValue {
 public:
  using InterfaceInfo =
      Processor::InterfaceType<FileRegValue, InterfaceIdFileRegValue, Processor::TypedRegValue>;

  // A value `name` of `key`, read and written through the key's handle on every call.
  FileRegValue(FileRegKey* key, file_reg* handle, const Processor::String& name);
  ~FileRegValue() override;

  Processor::Variant Get(bool flag) override;
  bool Set(const Processor::Variant& value) override;
  Processor::String GetName() override;
  Processor::Variant GetTyped(uint32_t& kind, bool flag) override;
  bool SetTyped(uint32_t kind, const Processor::Variant& value) override;

  Processor::InterfaceRef QueryInterface(uint32_t id) override;
  Processor::MetaClass* GetMetaClass() override;

 private:
  Processor::Variant Read(uint32_t& kind, bool typed);
  bool Store(const void* data, uint32_t count, uint32_t type);

  file_reg* handle_;
  Processor::MemberRef<FileRegKey> key_;
  Processor::String name_;
};

// The value iterator of a FileRegKey. Its count is the key's number of values when it was made;
// values added or deleted later are not counted, and names at positions that no longer exist come
// back empty.
class FileRegKey::Iterator : public Processor::RegKey::Iterator {
 public:
  Iterator(FileRegKey* key, file_reg* handle);
  ~Iterator() override;

  // Lower or raise the position by one.
  Processor::Iterator& Prev() override;
  Processor::Iterator& Next() override;
  // Position < count.
  bool IsValid() const override;
  Processor::InterfaceRef Current() override;
  Processor::AutoRef<Processor::RegValue> Get() override;

 private:
  Processor::MemberRef<FileRegKey> key_;
  file_reg* handle_;
  uint32_t index_ = 0;
  uint32_t count_ = 0;
};

// The subkey iterator of a FileRegKey, with the same fixed count.
class FileRegKey::SubkeyIterator : public Processor::RegKey::SubkeyIterator {
 public:
  SubkeyIterator(FileRegKey* key, file_reg* handle);
  ~SubkeyIterator() override;

  Processor::Iterator& Prev() override;
  Processor::Iterator& Next() override;
  bool IsValid() const override;
  Processor::InterfaceRef Current() override;
  // The subkey at the position as a key of its own; a key without a handle when the name at the
  // position cannot be read. May throw ErrorHiveKeyNodeNotFound of a damaged subkey index.
  Processor::AutoRef<Processor::RegKey> Get() override;

 private:
  Processor::MemberRef<FileRegKey> key_;
  file_reg* handle_;
  uint32_t index_ = 0;
  uint32_t count_ = 0;
};
