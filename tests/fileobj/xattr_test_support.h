#pragma once
// Extended attributes in tests: the attr tools (setfattr, getfattr) are the oracle, and a probe
// tells whether the scratch folder's file system accepts user attributes at all.
#include <string>

#include "tests/fileobj/posix_test_util.h"

namespace halvane_test {

// setfattr of `name` on `path` to `value` (no -v: an empty value); true on success.
inline bool SetXAttr(const std::string& path, const std::string& name, const char* value) {
  std::string command = "setfattr -h -n " + Quoted(name);
  if (value != nullptr) command += " -v " + Quoted(value);
  return system((command + " " + Quoted(path) + " 2>/dev/null").c_str()) == 0;
}

// getfattr's dump of the user attributes of `name` inside `dir`, values in hexadecimal, without the
// path line, so that two entries of the same name in different folders compare equal.
inline std::string DumpXAttrs(const std::string& dir, const std::string& name) {
  const std::string out =
      CommandOutput("cd " + Quoted(dir) + " && getfattr -h -d -e hex " + Quoted(name) + " 2>&1");
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.rfind("# file:", 0) != 0 && !line.empty()) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

// Whether the attr tools are there and the file system under `dir` keeps user attributes.
inline bool UserXAttrsWork(const std::string& dir) {
  if (system("command -v setfattr >/dev/null 2>&1 && command -v getfattr >/dev/null 2>&1") != 0) {
    return false;
  }
  const std::string probe = dir + "/.xattr-probe";
  if (!WriteWholeFile(probe, "")) return false;
  const bool works =
      SetXAttr(probe, "user.probe", "1") && DumpXAttrs(dir, ".xattr-probe") == "user.probe=0x31\n";
  remove(probe.c_str());
  return works;
}

}  // namespace halvane_test

#define HALVANE_REQUIRE_USER_XATTRS(dir)         \
  if (!::halvane_test::UserXAttrsWork(dir))      \
  GTEST_SKIP() << "the file system of " << (dir) \
               << " keeps no user attributes "   \
                  "(or setfattr/getfattr are missing)"
