// Fuzz target of the hive reader-writer: whatever the bytes, opening them as a hive, walking every
// key and value, editing the tree and writing it back must stay inside the data. The hive code
// reports damage by its results and throws nothing, so any exception is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "registry/hive/file_reg.h"
#include "registry/hive/hive_file.h"

namespace {

// Bounds on the walk, so that a hive of shared or cyclic lists cannot make one input run long.
constexpr int kMaxKeys = 2000;
constexpr int kMaxDepth = 16;
constexpr uint32_t kMaxEntries = 64;

void Walk(file_reg& key, int depth, int& budget) {
  if (depth > kMaxDepth || --budget < 0) return;
  (void)key.GetName();
  const uint32_t values = key.GetValueCount();
  for (uint32_t i = 0; i < values && i < kMaxEntries; ++i) {
    const WString name = key.GetValueName(i);
    uint32_t count = 0;
    uint32_t type = 0;
    key.QueryValue(name, nullptr, &count, &type);
    std::vector<uint8_t> data(count);
    key.QueryValue(name, data.data(), &count, &type);
    (void)key.GetString(name, u"");
    (void)key.GetDword(name, 0);
  }
  const uint32_t subkeys = key.GetSubkeyCount();
  for (uint32_t i = 0; i < subkeys && i < kMaxEntries; ++i) {
    std::unique_ptr<file_reg> child(key.OpenKey(key.GetSubkeyName(i)));
    if (child != nullptr) Walk(*child, depth + 1, budget);
  }
}

// The value "g" of the root is set first, to `g_size` bytes. When it grows, its new data cell is
// the first new cell of the edit, which the file's last bin, when it is taken back, may have no
// room for.
void Edit(file_reg& root, uint32_t g_size) {
  const std::vector<uint8_t> big(20000, 0x5A);
  (void)root.SetBinary(u"g", big.data(), &g_size);
  // Then data of every kind of storage.
  const uint32_t sizes[] = {0, 4, 5, 20000};
  for (uint32_t size : sizes) (void)root.SetBinary(u"v", big.data(), &size);
  (void)root.DeleteValue(u"v");
  std::unique_ptr<file_reg> made(root.CreateKey(u"fuzz\\made"));
  if (made != nullptr) (void)made->SetDword(u"d", 1);
  made.reset();
  std::unique_ptr<file_reg> parent(root.OpenKey(u"fuzz"));
  if (parent != nullptr) (void)parent->DeleteKey(u"made");
  if (root.GetSubkeyCount() > 0) (void)root.DeleteKey(root.GetSubkeyName(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
  // Read-only, then read-write twice: the second read-write pass meets the bins of the first.
  const struct {
    bool read_only;
    uint32_t g_size;
  } passes[] = {{true, 8}, {false, 8}, {false, 4000}};
  for (const auto& pass : passes) {
    std::unique_ptr<file_reg> root(
        file_reg::Open(std::make_unique<registry::MemoryHiveFile>(bytes), pass.read_only));
    if (root == nullptr) return 0;
    int budget = kMaxKeys;
    Walk(*root, 0, budget);
    try {
      Edit(*root, pass.g_size);
    } catch (...) {
      __builtin_trap();
    }
    (void)root->Close();
  }
  // What was written back opens again and walks.
  std::unique_ptr<file_reg> again(
      file_reg::Open(std::make_unique<registry::MemoryHiveFile>(bytes), true));
  if (again != nullptr) {
    int budget = kMaxKeys;
    Walk(*again, 0, budget);
  }
  return 0;
}
