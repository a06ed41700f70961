// Loading libhalvane.so in a host process: the catalog is read while the library loads, and the
// host is aborted when it cannot be; the resource library is opened and closed once; loading and
// unloading leak nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fileobj/child_process.h"

namespace {

const std::string kFixtures = HALVANE_FIXTURES;

struct HostResult {
  int status;  // as waitpid reports it
  std::string stderr_text;
};

// Runs `argv` with `environment` added to the test's own, collecting its standard error.
HostResult RunHost(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment = {}) {
  const halvane_test::ChildResult child = halvane_test::ForkChild([&](int fd) {
    dup2(fd, 2);
    close(fd);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  });
  return HostResult{child.status, child.output};
}

HostResult LoadLibrary(const std::string& library,
                       const std::vector<std::string>& environment = {}) {
  return RunHost({HALVANE_LOAD_HOST, library}, environment);
}

bool Aborted(const HostResult& result) {
  return WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGABRT;
}

bool Loaded(const HostResult& result) {
  return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

TEST(LibraryLoadTest, LoadsWithItsCatalog) {
  const HostResult result = LoadLibrary(HALVANE_LIBRARY);
  EXPECT_TRUE(Loaded(result)) << result.status << ": " << result.stderr_text;
}

TEST(LibraryLoadTest, AbortsTheHostWhenTheCatalogIsDamaged) {
  const char* variants[] = {"count1242",  "count1244",     "cut_offsets", "cut_text",
                            "bad_offset", "no_terminator", "odd_offset",  "utf16_unterminated"};
  for (const char* variant : variants) {
    const HostResult result = LoadLibrary(kFixtures + "/lib_" + variant + "/libhalvane.so");
    EXPECT_TRUE(Aborted(result)) << variant << ": " << result.status << ": " << result.stderr_text;
  }
}

TEST(LibraryLoadTest, ReadsOnlyTheArchiveAndOnlyTheTextArea) {
  // Bytes after the text area are ignored; a damaged halvane.msg beside the library is not read.
  for (const char* variant : {"lib_extra_bytes", "catalog_beside"}) {
    const HostResult result = LoadLibrary(kFixtures + "/" + variant + "/libhalvane.so");
    EXPECT_TRUE(Loaded(result)) << variant << ": " << result.status << ": " << result.stderr_text;
  }
}

TEST(LibraryLoadTest, NeedsTheResourceLibrary) {
  const HostResult result = LoadLibrary(kFixtures + "/no_resource_library/libhalvane.so");
#ifdef HALVANE_SANITIZED_BUILD
  // Sanitized builds name libresource.so as a dependency (see cmake/resources.cmake), so
  // there the dynamic loader refuses the library instead.
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 2) << result.status;
  EXPECT_NE(result.stderr_text.find("libresource.so"), std::string::npos) << result.stderr_text;
#else
  EXPECT_TRUE(Aborted(result)) << result.status << ": " << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("Common::Error"), std::string::npos) << result.stderr_text;
#endif
}

TEST(LibraryLoadTest, OpensAndClosesTheResourceLibraryOnce) {
  const HostResult result =
      LoadLibrary(HALVANE_LIBRARY, {"LD_LIBRARY_PATH=" + kFixtures + "/shim"});
  EXPECT_TRUE(Loaded(result)) << result.status << ": " << result.stderr_text;
  // One data handle, closed once; the catalog member opened and closed.
  EXPECT_NE(result.stderr_text.find("resource calls: init=1 close=1 open=1 close_member=1"),
            std::string::npos)
      << result.stderr_text;
}

TEST(LibraryLoadTest, LoadsAndUnloadsWithoutLeaks) {
#ifdef HALVANE_SANITIZED_BUILD
  GTEST_SKIP() << "valgrind cannot run sanitized programs; LeakSanitizer covers this build";
#else
  if (RunHost({"valgrind", "--version"}).status != 0) GTEST_SKIP() << "valgrind not installed";
  const HostResult result =
      RunHost({"valgrind", "--error-exitcode=99", "--leak-check=full",
               "--errors-for-leak-kinds=definite,indirect", HALVANE_LOAD_HOST, HALVANE_LIBRARY});
  EXPECT_TRUE(Loaded(result)) << result.status << ": " << result.stderr_text;
#endif
}

}  // namespace
