#pragma once
// Helpers of the registry tests: hives held in memory, the fixture builders and oracles run as
// programs, and scratch folders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "registry/hive/file_reg.h"
#include "registry/hive/hive.h"
#include "registry/hive/hive_file.h"

namespace hive_test {

using Bytes = std::vector<uint8_t>;

inline std::string FixtureDir() { return std::string(HALVANE_SOURCE_DIR) + "/tests/registry/fixtures"; }
inline std::string HivedumpPath() { return std::string(HALVANE_BINARY_DIR) + "/bin/hivedump"; }
// python3-hivex is installed for the system interpreter only.
inline const char* SystemPython() { return "/usr/bin/python3"; }

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command; its standard output, and its exit status in `status`.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder, removed with its content at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = std::string(HALVANE_BINARY_DIR) + "/registry-scratch-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    if (!path_.empty()) RunCommand("rm -rf " + Quote(path_));
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The fixture builders of tests/registry/fixtures.
inline Bytes EmptyHive(uint32_t minor) {
  ScratchDir dir;
  RunCommand("python3 " + Quote(FixtureDir() + "/make_empty_hive.py") + " " + Quote(dir.File("h")) +
      " --minor " + std::to_string(minor));
  return ReadFile(dir.File("h"));
}

inline Bytes ListHive(const std::string& kind, uint32_t minor, const std::string& extra) {
  ScratchDir dir;
  RunCommand("python3 " + Quote(FixtureDir() + "/make_list_hive.py") + " " + Quote(dir.File("h")) +
      " --kind " + kind + " --minor " + std::to_string(minor) + " " + extra);
  return ReadFile(dir.File("h"));
}

// A hive over bytes in memory; the bytes stay with the caller.
struct MemoryHive {
  std::shared_ptr<Bytes> bytes;
  uint64_t root = 0;
  std::unique_ptr<registry::Hive> hive;

  MemoryHive(const Bytes& content, bool read_only, int writes_before_failure = -1)
      : bytes(std::make_shared<Bytes>(content)) {
    hive = std::make_unique<registry::Hive>(
        std::make_unique<registry::MemoryHiveFile>(bytes, writes_before_failure), root, read_only);
  }
};

inline std::unique_ptr<file_reg> OpenMemory(std::shared_ptr<Bytes> bytes, bool read_only = false,
                                            int writes_before_failure = -1) {
  return std::unique_ptr<file_reg>(file_reg::Open(
      std::make_unique<registry::MemoryHiveFile>(std::move(bytes), writes_before_failure),
      read_only));
}

// The lint of tests/registry/fixtures over a hive's bytes: empty when it finds nothing.
inline std::string Lint(const Bytes& hive) {
  ScratchDir dir;
  WriteFile(dir.File("h"), hive);
  return RunCommand("python3 " + Quote(FixtureDir() + "/hive_lint.py") + " " + Quote(dir.File("h")) +
             " 2>&1");
}

inline uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace hive_test
