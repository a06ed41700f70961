// Fuzz target of CAB extraction: whatever a cabinet holds, extracting a member through libmspack
// and the directory objects must stay inside the input, create nothing but the target file, and
// leave that file only when the extraction reports success.
//
// Input: the bytes of one cabinet, searched for the members "drv.sys" and "a.inf".
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fileobj/posix_dir.h"
#include "inf/cab_source.h"
#include "inf/win_sources.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// One scratch folder for the whole run, with the folders "source" and "target", removed at exit.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "halvane-cab-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    path = pattern;
    fs::create_directories(path + "/source");
    fs::create_directories(path + "/target");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

const std::string& Scratch() {
  static const ScratchFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source_path = Scratch() + "/source";
  const std::string target_path = Scratch() + "/target";
  {
    std::ofstream cab(source_path + "/in.cab", std::ios::binary | std::ios::trunc);
    cab.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  posix_dir source(source_path);
  posix_dir target(target_path);
  std::unique_ptr<WinSources> sources = CreateWinSources(nullptr, u"windows");
  std::unique_ptr<Drovan::CabSource> cab = Drovan::CreateCabSource(sources.get());
  for (const char16_t* name : {u"drv.sys", u"a.inf"}) {
    const bool extracted = cab->Extract(name, &target, nullptr, &source);
    const std::string file = target_path + "/" + (name[0] == u'd' ? "drv.sys" : "a.inf");
    Check(extracted == fs::exists(file));
  }
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(target_path)) {
    Check(entry.path().filename() == "drv.sys" || entry.path().filename() == "a.inf");
    ++entries;
  }
  Check(entries <= 2);
  fs::remove_all(target_path);
  fs::create_directories(target_path);
  return 0;
}
