/*
 * Walks a hive with one recursive method: it gathers a key's values and child names, calls the
 * visitor, then descends into the children the visitor left. Reading problems go through Fault,
 * which tells the visitor and clears the flag that Walk returns. The recursion shares one path and
 * one stack of ancestor offsets, and each level pops what it pushed.
 */
#include "registry/hive/hive_walker.h"

#include <algorithm>
#include <unordered_set>

#include "registry/hive/file_reg.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_file.h"
#include "registry/hive/key_cell.h"
#include "registry/hive/subkey_index.h"
#include "registry/hive/value_cell.h"

namespace registry {

HiveWalker::Visitor::~Visitor() = default;

HiveWalker::HiveWalker(std::unique_ptr<Hive> hive, uint64_t root)
    : hive_(std::move(hive)), root_(root) {}

HiveWalker::~HiveWalker() {
  if (hive_ != nullptr) (void)hive_->Close();
}

std::unique_ptr<HiveWalker> HiveWalker::Open(std::unique_ptr<HiveFile> file,
                                             HiveOpenError& error) {
  uint64_t root = 0;
  auto hive = std::make_unique<Hive>(std::move(file), root, true);
  error = hive->open_error();
  if (!hive->IsValid() || root == 0) {
    // A hive without a root also counts as failed, and needs a reason here so that null does not
    // come with kNone.
    if (error == HiveOpenError::kNone) error = HiveOpenError::kBadLength;
    return nullptr;
  }
  return std::unique_ptr<HiveWalker>(new HiveWalker(std::move(hive), root));
}

bool HiveWalker::Walk(Visitor& visitor) {
  complete_ = true;
  std::vector<WString> path;
  WalkKey(root_, path, visitor);
  return complete_;
}

void HiveWalker::Fault(const std::vector<WString>& path, const char* what, Visitor& visitor) {
  complete_ = false;
  visitor.OnFault(path, what);
}

// Each key node is read once; its value list and subkey list are read from that copy.
void HiveWalker::WalkKey(uint64_t offset, std::vector<WString>& path, Visitor& visitor) {
  KeyNode node;
  if (!ReadKeyNode(*hive_, offset, node)) {
    Fault(path, "key cannot be read", visitor);
    return;
  }
  Key key;
  std::vector<uint32_t> offsets;
  if (!ReadValueList(*hive_, node, offsets)) Fault(path, "value list cannot be read", visitor);
  // Big data is gathered into one buffer per value, kept until the visitor has seen the key.
  std::vector<std::vector<uint8_t>> gathered;
  for (uint32_t value_offset : offsets) {
    ValueCell cell;
    uint32_t length = 0;
    if (!ReadValueCell(*hive_, value_offset, cell) || !CheckValueData(*hive_, cell, length)) {
      Fault(path, "value cannot be read", visitor);
      continue;
    }
    std::vector<uint8_t> scratch;
    const uint8_t* data = ViewValueData(*hive_, cell, length, scratch);
    if (data == nullptr) {
      Fault(path, "value data cannot be read", visitor);
      continue;
    }
    if (!scratch.empty()) {
      // Moving the buffer keeps its heap block, so pointers already stored in key.values stay good
      // when gathered grows.
      gathered.push_back(std::move(scratch));
      data = gathered.back().data();
    }
    key.values.push_back({ValueCellName(cell), cell.type(), data, length});
  }
  if (node.subkey_count() != 0) {
    std::vector<uint32_t> children;
    if (!ListSubkeys(*hive_, node.subkey_list(), node.subkey_count(), children)) {
      Fault(path, "subkey list cannot be read", visitor);
    }
    for (uint32_t child : children) {
      KeyNode child_node;
      if (!ReadKeyNode(*hive_, child, child_node)) {
        Fault(path, "subkey cannot be read", visitor);
        continue;
      }
      key.subkeys.push_back({KeyNodeName(child_node), child});
    }
  }
  visitor.OnKey(path, key);
  // Freed before descending, so that these buffers do not pile up with depth; the data pointers
  // into them end here.
  gathered.clear();
  if (key.subkeys.empty()) return;
  // path.size() is this key's depth, 0 for the root. At 510 names the children are still visited;
  // at 511 they are not, since 511 + 1 reaches 512.
  if (path.size() + 1 >= kMaxKeyDepth) {
    Fault(path, "subkeys deeper than 512 levels are not listed", visitor);
    return;
  }
  on_path_.push_back(offset);
  for (Subkey& subkey : key.subkeys) {
    // The stack already holds this key, so one listed as its own child is caught too. Only
    // ancestors are compared: a key listed under two separate branches is walked twice.
    if (std::find(on_path_.begin(), on_path_.end(), subkey.offset) != on_path_.end()) {
      Fault(path, "subkey list leads back to an ancestor", visitor);
      continue;
    }
    path.push_back(std::move(subkey.name));
    WalkKey(subkey.offset, path, visitor);
    path.pop_back();
  }
  on_path_.pop_back();
}

}  // namespace registry
