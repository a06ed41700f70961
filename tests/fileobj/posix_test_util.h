#pragma once
// Helpers of the POSIX file-object tests: a scratch folder in the build tree (never the real
// temporary directory), the output of oracle commands, and small text conversions.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace halvane_test {

// A fresh folder under the build tree, made exclusively with mode 0700 and a random name, and
// removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    const std::string base = std::string(HALVANE_BINARY_DIR) + "/scratch";
    mkdir(base.c_str(), 0755);
    std::string pattern = base + "/fileobj-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    // A test may leave folders without permissions behind; open them up before removing.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat* s, int type, struct FTW*) {
          if (type == FTW_D) chmod(p, 0700);
          (void)s;
          return 0;
        },
        16, FTW_PHYS);
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
          remove(p);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Standard output of a shell command.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Quotes a path for the shell.
inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Each byte becomes the UTF-16 unit of the same value (names of the tests are ASCII).
inline std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

// The low byte of each unit.
inline std::string Narrow(const char16_t* text) {
  std::string out;
  if (text == nullptr) return "(null)";
  for (; *text != 0; ++text) out += static_cast<char>(*text & 0xFF);
  return out;
}

inline bool WriteWholeFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "(missing)";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

// Another process holding a flock on a file: the flock(1) tool, which keeps the lock until its
// standard input closes. It does not wait: when the lock is held elsewhere, locked() is false.
class FlockHolder {
 public:
  enum class Kind { kShared, kExclusive };

  FlockHolder(const std::string& path, Kind kind) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl("/usr/bin/flock", "flock", "-n", kind == Kind::kShared ? "-s" : "-x", path.c_str(),
            "-c", "echo locked; read x", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    char buffer[16] = {};
    const ssize_t n = read(from_child[0], buffer, sizeof buffer - 1);
    locked_ = n > 0 && std::string(buffer, static_cast<size_t>(n)) == "locked\n";
    close(from_child[0]);
  }
  ~FlockHolder() { Release(); }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;

  // Whether the other process holds the lock now.
  bool locked() const { return locked_; }

  // Ends the other process, and so its lock; waits until it is gone.
  void Release() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    locked_ = false;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool locked_ = false;
};

}  // namespace halvane_test
