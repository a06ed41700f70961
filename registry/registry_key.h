#pragma once
// RegistryKey: the key interface of the offline registry view through which the INF engine and the
// driver installation read and change the offline hives. Every key that the view hands out, and
// every key opened or created from one, is a RegistryKey over one hive key (Processor::RegKey).
//
// All names and texts are NUL-terminated UTF-16; paths are relative, their components separated by
// '\', and names are matched ignoring case. Keys returned by OpenSubKey and CreateSubKey belong to
// the caller, who deletes them through the virtual destructor. Every key keeps its hive open; the
// hive's file is brought up to date when the last key of that hive is gone.
//
// The operations throw nothing of their own: failures and missing keys or values show as null or
// false. What the key objects below raise passes through: ErrorHiveKeyNodeNotFound (0xbe004e) of a
// damaged subkey index, which CreateSubKey, EnumSubKeys and DeleteSubKey can meet. Used from one
// thread at a time.
#include <cstdint>

#include "framework/auto_ref.h"
#include "registry/reg_key.h"

// The value types that QueryValue reports.
enum RegistryValueType : uint32_t {
  RegistryValueBinary = 1,        // REG_BINARY, REG_QWORD and every type not named below
  RegistryValueString = 2,        // REG_SZ
  RegistryValueMultiString = 3,   // REG_MULTI_SZ
  RegistryValueExpandString = 4,  // REG_EXPAND_SZ
  RegistryValueDword = 5,         // REG_DWORD
};

// Receives the names of the subkeys that EnumSubKeys lists.
class EnumKeyCallback {
 public:
  virtual ~EnumKeyCallback();
  // `name` is valid for the duration of the call. The result is not looked at.
  virtual bool OnKey(const char16_t* name) = 0;
};

class RegistryKey {
 public:
  virtual ~RegistryKey();

  // The existing key at `path`; null for a null or empty path, for an empty component (a leading,
  // doubled or trailing '\') and for any missing component.
  virtual RegistryKey* OpenSubKey(const char16_t* path) = 0;
  // The key at the path `name`, every missing key along it created; null on failure and for a null
  // or empty name.
  virtual RegistryKey* CreateSubKey(const char16_t* name) = 0;
  // Deletes the key at the relative path `name` with everything below it. False when the key is
  // missing, when a key of its subtree cannot be opened, or when the key is still there at the
  // end; what was deleted before stays deleted.
  virtual bool DeleteSubKey(const char16_t* name) = 0;
  // Deletes a value; always true, also for a missing value.
  virtual bool DeleteValue(const char16_t* name) = 0;
  // Calls OnKey once with the name of each direct subkey, in the stored order. The names are all
  // taken before the first call, so a callback that deletes keys still sees every key once. False
  // for a null callback or a key whose subkeys cannot be listed.
  virtual bool EnumSubKeys(EnumKeyCallback* callback) = 0;

  // The writes create or replace the named value, whatever type it had; a null or empty name is
  // the key's default value. True when the value was stored.
  virtual bool SetDword(const char16_t* name, uint32_t value) = 0;
  // REG_SZ, or REG_EXPAND_SZ when `expandable`, holding the text and its NUL; a null text is the
  // empty text.
  virtual bool SetString(const char16_t* name, const char16_t* text, bool expandable) = 0;
  // REG_MULTI_SZ from a list of NUL-terminated strings ended by an empty string; a null or empty
  // list stores the empty list (two NUL units).
  virtual bool SetMultiString(const char16_t* name, const char16_t* list) = 0;
  // REG_BINARY of `size` bytes; false, with nothing written, for size 0. `flag` is not read.
  virtual bool SetBinary(const char16_t* name, const void* data, uint32_t size, bool flag) = 0;

  // Reads a value. `type` and `size` must point to writable words; `size` is in: the capacity of
  // `data`, out: the value's length in bytes (a text with its NUL). The data is copied only when it
  // fits (`data` may be null when it does not); the type and the length are set and the result is
  // true either way, so a first call with a null buffer and size 0 asks for both, and whether the
  // value exists. A value without data (empty binary data) is reported with length 0 and the
  // binary type (the expandable or multi-string type for those); a REG_DWORD shorter than 4 bytes
  // is reported as a DWORD of 4 bytes whose missing bytes are 0. The name is matched by the rule
  // of every other operation: equal length, then case folding. False, with nothing written, for a
  // missing value.
  virtual bool QueryValue(const char16_t* name, RegistryValueType* type, void* data,
                          uint32_t* size) = 0;
};

// Stores an empty REG_BINARY value `name` in `key`, replacing any value of that name: the one way
// to write a value of no bytes, as SetBinary refuses a count of 0. False when the value cannot be
// stored or `key` is not a key of this registry view.
bool StoreEmptyBinary(RegistryKey& key, const char16_t* name);

// The RegistryKey over one hive key, holding one reference on it.
class RegistryKeyLinuxImpl : public RegistryKey {
 public:
  // `key` must not be null; a reference of the new object's own is added.
  explicit RegistryKeyLinuxImpl(Processor::RegKey* key);
  ~RegistryKeyLinuxImpl() override;
  RegistryKeyLinuxImpl(const RegistryKeyLinuxImpl&) = delete;
  RegistryKeyLinuxImpl& operator=(const RegistryKeyLinuxImpl&) = delete;

  RegistryKey* OpenSubKey(const char16_t* path) override;
  RegistryKey* CreateSubKey(const char16_t* name) override;
  bool DeleteSubKey(const char16_t* name) override;
  bool DeleteValue(const char16_t* name) override;
  bool EnumSubKeys(EnumKeyCallback* callback) override;
  bool SetDword(const char16_t* name, uint32_t value) override;
  bool SetString(const char16_t* name, const char16_t* text, bool expandable) override;
  bool SetMultiString(const char16_t* name, const char16_t* list) override;
  bool SetBinary(const char16_t* name, const void* data, uint32_t size, bool flag) override;
  bool QueryValue(const char16_t* name, RegistryValueType* type, void* data,
                  uint32_t* size) override;

  // The hive key presented, without a reference added.
  Processor::RegKey* GetKey() const { return key_.Get(); }

 private:
  bool SetTypedBytes(const char16_t* name, uint32_t kind, const void* bytes, uint32_t count);

  Processor::AutoRef<Processor::RegKey> key_;
};
