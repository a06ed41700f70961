// The library's own path, found while a host loads it: an absolute name with "." and ".."
// components, a relative name after a change of directory, and the executable's path when the
// dynamic loader reports a bare name. Each case runs in a process of its own, since the path is
// found once per process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/fileobj/child_process.h"

namespace {

using ProbeFunction = void (*)(std::string* report);

// A directory holding a copy of the probe library in lib/, removed at the end.
class ProbeTree {
 public:
  explicit ProbeTree(const std::string& lib_name = "lib") {
    char name[] = "/tmp/halvane-module-path-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    root_ = name;
    lib_ = root_ + "/" + lib_name;
    const std::string command =
        "mkdir '" + lib_ + "' && cp '" HALVANE_PROBE_LIBRARY "' '" + lib_ + "/probe.so'";
    if (system(command.c_str()) != 0) root_.clear();
  }
  ~ProbeTree() {
    if (!root_.empty()) system(("rm -rf '" + root_ + "'").c_str());
  }
  const std::string& root() const { return root_; }
  const std::string& lib() const { return lib_; }

 private:
  std::string root_;
  std::string lib_;
};

// Loads the probe under `name` (after changing to `directory` when it is not empty) and returns
// its report, or what went wrong.
std::string ProbeLibrary(const std::string& directory, const std::string& name) {
  return halvane_test::RunInChild([&]() -> std::string {
    if (!directory.empty() && chdir(directory.c_str()) != 0) return "chdir failed";
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string("dlopen: ") + dlerror();
    auto probe = reinterpret_cast<ProbeFunction>(dlsym(library, "ProbeModulePath"));
    if (probe == nullptr) return "no probe";
    std::string report;
    probe(&report);
    return report;
  });
}

std::string Hex(const std::string& bytes, bool mapped) {
  std::string out;
  char unit[8];
  for (unsigned char byte : bytes) {
    const unsigned value = mapped && byte >= 0x80 ? 0xF800u | byte : byte;
    snprintf(unit, sizeof unit, "%s%04X", out.empty() ? "" : " ", value);
    out += unit;
  }
  return out;
}

std::string ReportFor(const std::string& path) {
  return path + "\n" + Hex(path, false) + "\n" + Hex(path, true) + "\nsame\n";
}

TEST(ModulePathTest, AbsoluteNameWithDotComponentsIsNormalised) {
  ProbeTree tree;
  ASSERT_FALSE(tree.root().empty());
  EXPECT_EQ(ProbeLibrary("", tree.root() + "/./lib/../lib//./probe.so"),
            ReportFor(tree.lib() + "/probe.so"));
}

TEST(ModulePathTest, RelativeNameIsTakenFromTheWorkingDirectory) {
  ProbeTree tree;
  ASSERT_FALSE(tree.root().empty());
  char real_root[PATH_MAX];
  ASSERT_NE(realpath(tree.root().c_str(), real_root), nullptr);
  EXPECT_EQ(ProbeLibrary(tree.root(), "./lib/../lib/probe.so"),
            ReportFor(std::string(real_root) + "/lib/probe.so"));
}

TEST(ModulePathTest, BytesAreWidenedAndMappedWithoutDecoding) {
  ProbeTree tree("a\xC3\xA9");
  ASSERT_FALSE(tree.root().empty());
  // ReportFor gives U+00C3 U+00A9 for the widened form, U+F8C3 U+F8A9 for the mapped one.
  EXPECT_EQ(ProbeLibrary("", tree.lib() + "/probe.so"), ReportFor(tree.lib() + "/probe.so"));
}

TEST(ModulePathTest, BareNameFallsBackToTheExecutable) {
  // A program's own file is reported under the name it was started by; started by a bare name,
  // it has to be read from /proc/self/exe.
  char program[PATH_MAX];
  ASSERT_NE(realpath(HALVANE_PROBE_PROGRAM, program), nullptr);
  const halvane_test::ChildResult child = halvane_test::ForkChild([&program](int fd) {
    dup2(fd, 1);
    close(fd);
    char bare_name[] = "module_path_probe";
    char* argv[] = {bare_name, nullptr};
    execv(program, argv);
    _exit(127);
  });
  EXPECT_TRUE(child.exited_cleanly()) << child.status;
  EXPECT_EQ(child.output, ReportFor(program));
}

}  // namespace
