#pragma once
// The reference-counted registry interfaces: Processor::RegKey for a key, Processor::RegValue and
// Processor::TypedRegValue for a value, and the iterators over a key's values and subkeys. Values
// travel as Processor::Variant. FileRegKey and FileRegValue (registry/file_reg_key.h) implement
// them over a hive file.
//
// Every object keeps what it depends on alive: a key its parent key, a value and an iterator the
// key whose handle they use. A hive is therefore closed, and its changes written, when the last
// key, value or iterator of that hive is released. Nothing here throws on its own account; the
// operations that raise the error of a damaged hive say so. Used from one thread at a time.
#include <cstdint>

#include "framework/auto_ref.h"
#include "framework/iterator.h"
#include "framework/meta_class.h"
#include "framework/ref_object.h"
#include "framework/string.h"
#include "framework/variant.h"

namespace Processor {

constexpr uint32_t InterfaceIdRegKey = 0xb674c210;
constexpr uint32_t InterfaceIdRegValue = 0x8ee1d210;
constexpr uint32_t InterfaceIdTypedRegValue = 0x9d4dda10;

// An iterator whose elements are interface objects.
class InterfaceIterator : public Iterator {
 public:
  ~InterfaceIterator() override;
  // The current element with one reference, which the caller releases through the pair's meta
  // class (GetMetaClass()->Release(GetObject())); the null pair when there is none.
  virtual InterfaceRef Current() = 0;
};

class RegValue;

class RegKey : public Interface {
 public:
  using InterfaceInfo = InterfaceType<RegKey, InterfaceIdRegKey>;

  // Walks the values of a key.
  class Iterator : public virtual InterfaceIterator {
   public:
    ~Iterator() override;
    // The value at the current position; empty when there is none.
    virtual AutoRef<RegValue> Get() = 0;
  };

  // Walks the direct subkeys of a key.
  class SubkeyIterator : public virtual InterfaceIterator {
   public:
    ~SubkeyIterator() override;
    // The subkey at the current position; empty when there is none.
    virtual AutoRef<RegKey> Get() = 0;
  };

  ~RegKey() override;

  // New iterators owned by the caller (deleted through their virtual destructors), or null.
  virtual Iterator* Values() = 0;
  virtual SubkeyIterator* Subkeys() = 0;
  virtual String GetName() = 0;
  // A value object for `name`; the value need not exist yet (a write then adds it). An empty name
  // is the key's default value.
  virtual AutoRef<RegValue> OpenValue(const String& name) = 0;
  // The same for a NUL-terminated name (null reads as empty).
  virtual AutoRef<RegValue> OpenValue(const char16_t* name) = 0;
  // Deletes a value; the outcome is not reported.
  virtual void DeleteValue(const String& name) = 0;
  // The key at the '\'-separated `path`, every missing key along it created; empty on failure.
  // May throw ErrorHiveKeyNodeNotFound (0xbe004e) of a damaged subkey index: the hive layer
  // reports it by a status, and the key objects over it raise it here.
  virtual AutoRef<RegKey> CreateKey(const String& path) = 0;
  // The existing key at `path`; empty when it does not exist.
  virtual AutoRef<RegKey> OpenKey(const String& path) = 0;
  // Deletes a direct subkey that has no subkeys; the outcome is not reported.
  virtual void DeleteKey(const String& name) = 0;

  InterfaceRef QueryInterface(uint32_t id) override;
  MetaClass* GetMetaClass() override;
};

class RegValue : public Interface {
 public:
  using InterfaceInfo = InterfaceType<RegValue, InterfaceIdRegValue>;

  ~RegValue() override;

  // The stored data as a Variant (TEmpty when there is none). `flag` is reserved.
  virtual Variant Get(bool flag) = 0;
  // Stores the Variant, replacing a value of the same name whatever its type.
  virtual bool Set(const Variant& value) = 0;
  virtual String GetName() = 0;

  InterfaceRef QueryInterface(uint32_t id) override;
  MetaClass* GetMetaClass() override;
};

// A value that can also be read and written with a kind: plain (as Get and Set see it), or the raw
// bytes of an expandable string or a multi-string in a TBinary Variant.
class TypedRegValue : public RegValue {
 public:
  using InterfaceInfo = InterfaceType<TypedRegValue, InterfaceIdTypedRegValue, RegValue>;

  static constexpr uint32_t kKindPlain = 0;
  static constexpr uint32_t kKindExpandString = 1;  // REG_EXPAND_SZ
  static constexpr uint32_t kKindMultiString = 2;   // REG_MULTI_SZ

  ~TypedRegValue() override;

  // As Get, with the kind of the result in `kind`.
  virtual Variant GetTyped(uint32_t& kind, bool flag) = 0;
  // Kind 0 is Set; kinds 1 and 2 store the bytes of a TBinary Variant unchanged (the caller
  // supplies the terminating NULs) and throw the Variant error for any other tag; other kinds
  // give false.
  virtual bool SetTyped(uint32_t kind, const Variant& value) = 0;

  InterfaceRef QueryInterface(uint32_t id) override;
  MetaClass* GetMetaClass() override;
};

}  // namespace Processor
