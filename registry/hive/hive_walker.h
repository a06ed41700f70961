#pragma once
// A read-only walk over every key and value of a hive file, for tools that list or check a hive
// without reaching into the cell formats (like hivex's visitor). The walk is depth first from the
// root key; a visitor sees each key with its values and the names of its subkeys, and chooses the
// order in which those subkeys are then visited.
//
// A damaged part of the hive is reported to the visitor as a fault and passed over; the rest is
// still walked. The walker never throws. It is host-visible: the library's own tools list hives
// through it.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/export.h"
#include "framework/string.h"
#include "registry/hive/hive_types.h"

namespace registry {

class Hive;
class HiveFile;

class HALVANE_EXPORT HiveWalker {
 public:
  struct Value {
    WString name;
    uint32_t type = 0;
    // The data: `length` bytes, valid during the visitor's call.
    const uint8_t* data = nullptr;
    uint32_t length = 0;
  };
  struct Subkey {
    WString name;
    uint32_t offset = 0;  // identifies the subkey for the walk
  };
  struct Key {
    std::vector<Value> values;  // in stored order
    // In stored order when the visitor is called; visited in the order it leaves them in.
    std::vector<Subkey> subkeys;
  };

  class HALVANE_EXPORT Visitor {
   public:
    virtual ~Visitor();
    // A key: `path` holds the names from the root's child down to this key (empty for the root).
    virtual void OnKey(const std::vector<WString>& path, Key& key) = 0;
    // A part of the hive at or below `path` that could not be read, in a few words
    // ("value data cannot be read").
    virtual void OnFault(const std::vector<WString>& path, const char* what) = 0;
  };

  // Opens a hive read-only; null, with `error` saying why, when it does not open.
  static std::unique_ptr<HiveWalker> Open(std::unique_ptr<HiveFile> file, HiveOpenError& error);
  ~HiveWalker();

  // Walks the whole tree; false when any fault was reported.
  bool Walk(Visitor& visitor);

 private:
  HiveWalker(std::unique_ptr<Hive> hive, uint64_t root);
  void WalkKey(uint64_t key, std::vector<WString>& path, Visitor& visitor);
  void Fault(const std::vector<WString>& path, const char* what, Visitor& visitor);

  std::unique_ptr<Hive> hive_;
  uint64_t root_;
  bool complete_ = true;
  std::vector<uint64_t> on_path_;
  std::vector<uint8_t> scratch_;
};

}  // namespace registry
