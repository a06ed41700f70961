#pragma once
// Helpers of the engine tests: INF texts parsed through the library's parser, a scratch tree of
// folders opened as directory objects, and fixed location options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/posix_dir.h"
#include "inf/engine_callbacks.h"
#include "inf/syntax/inf.h"
#include "tests/fileobj/posix_test_util.h"

namespace halvane_test {

struct ParseOutcome {
  std::unique_ptr<Inf> inf;
  int32_t status = -1;
};

// Parses the file at `path` through a POSIX directory object.
inline ParseOutcome ParseAt(const std::string& folder, const std::string& name,
                            ParserFilter* filter) {
  ParseOutcome outcome;
  posix_dir dir(folder);
  std::u16string wide(name.begin(), name.end());
  std::unique_ptr<ri_file> file(dir.OpenFile(wide.c_str(), true));
  if (file == nullptr) return outcome;
  InfParseResult result;
  outcome.inf.reset(ParseInf(file.get(), filter, &result, 0));
  outcome.status = result.status;
  return outcome;
}

inline std::unique_ptr<Inf> ParseFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  return ParseAt(path.substr(0, slash), path.substr(slash + 1), nullptr).inf;
}

// Parses an INF text (8-bit) written to a scratch file.
inline ParseOutcome ParseText(const std::string& text, ParserFilter* filter = nullptr) {
  ScratchDir dir;
  EXPECT_TRUE(WriteWholeFile(dir / "text.inf", text));
  return ParseAt(dir.path(), "text.inf", filter);
}

using Location = std::unique_ptr<ri_dir>;

// Folders made on demand under one scratch folder, opened as directory objects.
class ScratchTree {
 public:
  // The absolute path of `relative` (no trailing '/').
  std::string Path(const std::string& relative) const {
    std::string path = root_.path() + "/" + relative;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }

  // A new directory object on `relative`, made with its parents when missing.
  Location Open(const std::string& relative) {
    std::string built = root_.path();
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/')) {
      if (part.empty()) continue;
      built += "/" + part;
      mkdir(built.c_str(), 0700);
    }
    return Location(new posix_dir(Path(relative)));
  }

 private:
  ScratchDir root_;
};

// Location options with fixed answers.
class Options : public Drovan::LocationInfo {
 public:
  Options(bool forcing, bool recursive) : forcing_(forcing), recursive_(recursive) {}
  bool IsForcing() const override { return forcing_; }
  bool IsRecursive() const override { return recursive_; }

 private:
  bool forcing_;
  bool recursive_;
};

}  // namespace halvane_test
