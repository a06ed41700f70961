// Fuzz target of the driver-store reader: whatever the two index files hold, a look-up must stay
// inside their bytes, end every chain, and return only a folder name that is one plain name. The
// only error that may leave it is the index error of a read that fails, which memory never does.
//
// Input: a u16 little-endian length, that many bytes of infpub.dat (cut at the end of the input),
// then the rest as infstor.dat.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/dir_entry.h"
#include "fileobj/file.h"
#include "fileobj/outside_names.h"
#include "framework/endian.h"
#include "inf/driver_store.h"
#include "tests/inf/syntax/memory_file.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A folder holding the two index files and nothing else.
class IndexFolder final : public ri_dir {
 public:
  IndexFolder(std::string table, std::string strings)
      : table_(std::move(table)), strings_(std::move(strings)) {}
  ri_file* OpenFile(const char16_t* name, bool) override {
    if (std::u16string(name) == u"infpub.dat") return new halvane_test::MemoryFile(table_);
    if (std::u16string(name) == u"infstor.dat") return new halvane_test::MemoryFile(strings_);
    return nullptr;
  }
  ri_file* OpenFile(i_dir::iterator*, bool) override { return nullptr; }
  ri_file* OpenFile(const file_identifier*, bool) override { return nullptr; }
  i_dir* OpenDir(const char16_t*) override { return nullptr; }
  i_dir* OpenDir(i_dir::iterator*) override { return nullptr; }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenParent(const char16_t**) override { return nullptr; }
  i_dir::iterator* Enumerate() override { return nullptr; }
  i_dir::iterator* Stat(const char16_t*) override { return nullptr; }
  i_dir::iterator* Stat(const file_identifier*) override { return nullptr; }
  i_dir::iterator* StatSelf() override { return nullptr; }
  uint32_t Compare(i_dir*) override { return 2; }
  int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 1; }

 private:
  std::string table_;
  std::string strings_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t table_size = std::min<size_t>(endian::Read16le(data), size - 2);
  const char* bytes = reinterpret_cast<const char*>(data) + 2;
  IndexFolder folder(std::string(bytes, table_size),
                     std::string(bytes + table_size, size - 2 - table_size));
  for (const char16_t* name : {u"oem1.inf", u"abc.inf", u"CAB.INF", u"x"}) {
    Processor::String found;
    if (FindInDriverStore(&folder, Processor::String(name), found)) {
      Check(IsPlainName(found.c_str()));
      Check(found.length() <= 1023);
    }
  }
  return 0;
}
