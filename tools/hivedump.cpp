// hivedump HIVE: prints the keys and values of a hive file as .reg text, in the form and order of
// `hivexregedit --export HIVE '\'`: the header, then every key depth first ("[\path]"), its values
// sorted by name ("@=" for the default value, "dword:%08x" for 4-byte REG_DWORD data, "hex(T):"
// and comma-separated bytes for everything else), a blank line after each key, subkeys sorted by
// name. Names are written in UTF-8. The hive is opened read-only through the library, over a
// posix_dir of its folder.
//
// Exit status: 0 when the whole tree was printed, 1 when a part of the hive could not be read (the
// rest is printed and the fault is reported on standard error), 2 when it does not open.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "fileobj/name_conversion.h"
#include "fileobj/posix_dir.h"
#include "registry/file_reg.h"
#include "registry/hive.h"
#include "registry/hive_format.h"
#include "registry/key_cell.h"
#include "registry/subkey_index.h"
#include "registry/value_cell.h"

namespace {

using registry::Hive;

// UTF-8 of a UTF-16 name; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const WString& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string EscapeQuotes(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Names may hold NUL characters, so text goes out by length, never through "%s".
void Put(const std::string& text, FILE* out) { std::fwrite(text.data(), 1, text.size(), out); }

class Dumper {
 public:
  Dumper(const Hive& hive, FILE* out) : hive_(hive), out_(out) {}

  bool Dump(uint64_t root) {
    std::fputs("Windows Registry Editor Version 5.00\n\n", out_);
    DumpKey(root, "\\", 0);
    return ok_;
  }

 private:
  struct Value {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  struct Child {
    std::string name;
    uint32_t offset;
  };

  void Fail(const std::string& path, const char* what) {
    Put("hivedump: " + path + ": " + what + "\n", stderr);
    ok_ = false;
  }

  void PrintValue(const Value& v) {
    if (v.name.empty()) {
      std::fputs("@=", out_);
    } else {
      Put("\"" + EscapeQuotes(v.name) + "\"=", out_);
    }
    if (v.type == registry_format::kRegDword && v.data.size() == 4) {
      const uint32_t dword = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                             (static_cast<uint32_t>(v.data[3]) << 24);
      std::fprintf(out_, "dword:%08x\n", dword);
      return;
    }
    std::fprintf(out_, "hex(%x):", v.type);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(v.data.size() * 3 + 1);
    for (size_t i = 0; i < v.data.size(); ++i) {
      if (i != 0) hex += ',';
      hex += kDigits[v.data[i] >> 4];
      hex += kDigits[v.data[i] & 15];
    }
    hex += '\n';
    Put(hex, out_);
  }

  bool ReadValues(uint64_t key, const std::string& path, std::vector<Value>& values) {
    std::vector<uint32_t> offsets;
    if (!registry::ReadValueList(hive_, key, offsets)) {
      Fail(path, "value list cannot be read");
      return false;
    }
    for (uint32_t offset : offsets) {
      registry::ValueCell cell;
      uint32_t length = 0;
      if (!registry::ReadValueCell(hive_, offset, cell) ||
          !registry::CheckValueData(hive_, cell, length)) {
        Fail(path, "value cannot be read");
        continue;
      }
      Value v{ToUtf8(registry::ValueCellName(cell)), cell.type(), std::vector<uint8_t>(length)};
      if (!registry::ReadValueData(hive_, cell, length, v.data.data())) {
        Fail(path, "value data cannot be read");
        continue;
      }
      values.push_back(std::move(v));
    }
    return true;
  }

  void ReadChildren(const registry::KeyNode& node, const std::string& path,
                    std::vector<Child>& children) {
    if (node.subkey_count() == 0) return;
    std::vector<uint32_t> offsets;
    if (!registry::ListSubkeys(hive_, node.subkey_list(), node.subkey_count(), offsets)) {
      Fail(path, "subkey list cannot be read");
    }
    for (uint32_t offset : offsets) {
      registry::KeyNode child;
      if (!registry::ReadKeyNode(hive_, offset, child)) {
        Fail(path, "subkey cannot be read");
        continue;
      }
      children.push_back({ToUtf8(registry::KeyNodeName(child)), offset});
    }
  }

  // Windows keeps its registry trees at most this many levels deep; a deeper chain of subkey lists
  // comes from a damaged hive and would otherwise be followed until the stack runs out.
  static constexpr int kMaxTreeDepth = 512;

  void DumpKey(uint64_t key, const std::string& path, int depth) {
    registry::KeyNode node;
    if (!registry::ReadKeyNode(hive_, key, node)) {
      Fail(path, "key cannot be read");
      return;
    }
    Put("[" + path + "]\n", out_);
    std::vector<Value> values;
    ReadValues(key, path, values);
    std::stable_sort(values.begin(), values.end(),
                     [](const Value& a, const Value& b) { return a.name < b.name; });
    for (const Value& v : values) PrintValue(v);
    std::fputc('\n', out_);

    std::vector<Child> children;
    ReadChildren(node, path, children);
    if (!children.empty() && depth + 1 >= kMaxTreeDepth) {
      Fail(path, "subkeys deeper than 512 levels are not listed");
      return;
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const Child& a, const Child& b) { return a.name < b.name; });
    on_path_.insert(key);
    for (const Child& child : children) {
      if (on_path_.count(child.offset) != 0) {
        Fail(path, "subkey list leads back to an ancestor");
        continue;
      }
      DumpKey(child.offset, path == "\\" ? path + child.name : path + "\\" + child.name, depth + 1);
    }
    on_path_.erase(key);
  }

  const Hive& hive_;
  FILE* out_;
  bool ok_ = true;
  std::unordered_set<uint64_t> on_path_;
};

// Opens the file as a read-only root key through a posix_dir over its folder, the way the library
// reaches every file.
file_reg* OpenHive(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::unique_ptr<char16_t[]> name(NarrowToWide(base.c_str()));
  if (name == nullptr) return nullptr;
  char cwd[4096];
  const std::string absolute =
      folder[0] == '/' ? folder : std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + folder;
  posix_dir directory(absolute);
  return file_reg::Open(static_cast<ri_dir*>(&directory), name.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hivedump HIVE\n", stderr);
    return 2;
  }
  std::unique_ptr<file_reg> root(OpenHive(argv[1]));
  if (root == nullptr) {
    std::fprintf(stderr, "hivedump: %s: not a hive that can be opened\n", argv[1]);
    return 2;
  }
  Dumper dumper(*root->hive(), stdout);
  const bool complete = dumper.Dump(root->key_offset());
  return complete ? 0 : 1;
}
