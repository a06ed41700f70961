#pragma once
// Registry key handles: one key of an open hive, with the key's operations as virtual functions.
// `ri_reg` is the read side and `ro_reg` the write side, joined in `rio_reg`; `file_reg` implements
// them over a hive file. The handle that `file_reg::Open` makes is the root key of a newly opened
// hive and owns it; every handle made from it for a subkey borrows the hive, and must be destroyed
// before the root handle.
//
// Handles hold no copies of cells between calls: every operation reads what it needs again, so a
// handle sees changes made through other handles. Failures give null, false, 0, an empty string or
// the caller's default; nothing throws. Used from one thread at a time.
#include <cstdint>
#include <memory>

#include "framework/string.h"
#include "registry/hive/hive_types.h"

class ri_dir;
class rio_dir;

class file_reg;

namespace registry {
class Hive;
class HiveFile;
Hive* HiveOf(const file_reg& key);
}  // namespace registry

// Read interface.
class ri_reg {
 public:
  // The key at `path` below this one (components separated by '\', one trailing '\' ignored), as a
  // new handle owned by the caller, or null.
  virtual file_reg* OpenKey(const WString& path) = 0;
  // As the next operation, the type thrown away.
  virtual bool QueryValue(const WString& name, void* data, uint32_t* count) = 0;
  // Reads the named value. `count` is in: the capacity of `data`, out: the data length; `type` gets
  // the value type. Both are set even when the data does not fit (false), so a capacity of 0 asks
  // for the size.
  virtual bool QueryValue(const WString& name, void* data, uint32_t* count, uint32_t* type) = 0;
  // A REG_SZ value up to its first NUL; `fallback` for a missing value or any other type.
  virtual WString GetString(const WString& name, const WString& fallback) = 0;
  // A REG_DWORD value of at most 4 bytes; `fallback` otherwise.
  virtual uint32_t GetDword(const WString& name, uint32_t fallback) = 0;
  virtual WString GetName() = 0;
  virtual uint32_t GetSubkeyCount() = 0;
  virtual WString GetSubkeyName(uint32_t index) = 0;
  virtual uint32_t GetValueCount() = 0;
  virtual WString GetValueName(uint32_t index) = 0;
  virtual ~ri_reg();
};

// Write interface.
class ro_reg {
 public:
  // The key at `path`, every missing key along it created; owned by the caller, or null.
  virtual ro_reg* CreateKey(const WString& path) = 0;
  // Deletes a direct subkey that has no subkeys of its own.
  virtual bool DeleteKey(const WString& name) = 0;
  // SetValue with type 3 (REG_BINARY).
  virtual bool SetBinary(const WString& name, const void* data, const uint32_t* count) = 0;
  // Replaces the named value, whatever its type, or adds it.
  virtual bool SetValue(const WString& name, const void* data, const uint32_t* count,
                        uint32_t type) = 0;
  // The text and its NUL as type 1 (REG_SZ).
  virtual bool SetString(const WString& name, const WString& text) = 0;
  // Four bytes as type 4 (REG_DWORD).
  virtual bool SetDword(const WString& name, uint32_t value) = 0;
  virtual bool DeleteValue(const WString& name) = 0;
  virtual ~ro_reg();
};

class rio_reg : public ri_reg, public ro_reg {
 public:
  // The write side's CreateKey, handing out the whole handle.
  rio_reg* CreateKey(const WString& path) override = 0;
  ~rio_reg() override;
};

class file_reg : public rio_reg {
 public:
  // Opens a hive file of a directory as its root key: read-only through an ri_dir, read-only or
  // read-write through an rio_dir. Null when the file cannot be opened or is not a valid hive; why
  // a file is not a valid hive is traced at level 4 (EventLevelError).
  static file_reg* Open(ri_dir* directory, const WString& name);
  static file_reg* Open(rio_dir* directory, const WString& name, bool read_only);
  // The same over a byte store of the caller's (tests, tools).
  static file_reg* Open(std::unique_ptr<registry::HiveFile> file, bool read_only);

  // A root handle closes its hive (writing it back when it was changed); other handles leave the
  // hive alone.
  ~file_reg() override;

  // For a root handle: closes the hive now and tells whether everything that had to be written was
  // written. The handle then names no key. Subkey handles must be gone before.
  bool Close();

  file_reg* OpenKey(const WString& path) override;
  bool QueryValue(const WString& name, void* data, uint32_t* count) override;
  bool QueryValue(const WString& name, void* data, uint32_t* count, uint32_t* type) override;
  WString GetString(const WString& name, const WString& fallback) override;
  uint32_t GetDword(const WString& name, uint32_t fallback) override;
  WString GetName() override;
  uint32_t GetSubkeyCount() override;
  WString GetSubkeyName(uint32_t index) override;
  uint32_t GetValueCount() override;
  WString GetValueName(uint32_t index) override;

  file_reg* CreateKey(const WString& path) override;
  bool DeleteKey(const WString& name) override;
  bool SetBinary(const WString& name, const void* data, const uint32_t* count) override;
  bool SetValue(const WString& name, const void* data, const uint32_t* count,
                uint32_t type) override;
  bool SetString(const WString& name, const WString& text) override;
  bool SetDword(const WString& name, uint32_t value) override;
  bool DeleteValue(const WString& name) override;

  // Whether a wanted key or value name names the stored one: the rule every operation matches names
  // by (equal length in UTF-16 units, then case folding).
  static bool NamesMatch(const WString& wanted, const WString& stored);

  // CreateKey, telling how the creation of a missing key ended: kAdded also when every key
  // existed. A damaged subkey index met on the way stops the walk with null and its status, which
  // the registry's key objects raise as ErrorHiveKeyNodeNotFound; the virtual form gives null.
  file_reg* CreateKey(const WString& path, registry::AddStatus& status);

  // The key node's cell offset, which identifies the key within its hive.
  uint64_t key_offset() const { return key_offset_; }

 private:
  file_reg();
  // A handle on another key of the same hive; it never owns the hive.
  file_reg(const file_reg& other, uint64_t key_offset, uint32_t depth);
  file_reg& operator=(const file_reg&) = delete;

  static file_reg* Adopt(std::unique_ptr<registry::HiveFile> file, bool read_only,
                         const WString& name);
  file_reg* OpenSubkey(const WString& name) const;
  file_reg* CreateSubkey(const WString& name, registry::AddStatus& status) const;
  file_reg* OpenOrCreateSubkey(const WString& name, registry::AddStatus& status) const;
  friend registry::Hive* registry::HiveOf(const file_reg& key);
  template <typename Step>
  file_reg* Walk(const WString& path, Step step) const;

  registry::Hive* hive_ = nullptr;
  bool owns_hive_ = false;
  uint64_t key_offset_ = 0;
  // Levels below the hive's root.
  uint32_t depth_ = 0;
};
