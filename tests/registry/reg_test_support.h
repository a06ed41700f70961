#pragma once
// Helpers of the tests of the registry interfaces and the offline registry view: hives built from
// .reg text with hivexregedit, and the listings of the two independent readers.
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <list>
#include <memory>
#include <regex>
#include <string>

#include "framework/message_catalog.h"
#include "registry/file_reg_key.h"
#include "registry/hive_file.h"
#include "tests/registry/hive_test_support.h"

namespace reg_test {

using hive_test::Bytes;
using hive_test::Quote;
using hive_test::RunCommand;

constexpr const char* kRegHeader = "Windows Registry Editor Version 5.00\n\n";

// A hive (minor version 3, root key ROOT) filled from .reg text whose keys are written "[R\...]",
// every parent before its children. Empty on failure.
inline Bytes HiveFromReg(const std::string& body) {
  hive_test::ScratchDir dir;
  RunCommand("python3 " + Quote(hive_test::FixtureDir() + "/make_empty_hive.py") + " " +
             Quote(dir.File("h")));
  const std::string text = kRegHeader + body;
  hive_test::WriteFile(dir.File("in.reg"), Bytes(text.begin(), text.end()));
  int status = -1;
  RunCommand("hivexregedit --merge --prefix R " + Quote(dir.File("h")) + " " +
                 Quote(dir.File("in.reg")) + " 2>&1",
             &status);
  if (status != 0) return Bytes();
  return hive_test::ReadFile(dir.File("h"));
}

// The listing of python3-hivex (tests/registry/fixtures/hivex_export.py): keys as "[\A\B]", values
// as "name"=hex(type):bytes or dword:; empty when hivex refuses the file.
inline std::string HivexListing(const std::string& path) {
  int status = -1;
  const std::string out = RunCommand(std::string(hive_test::SystemPython()) + " " +
                                         Quote(hive_test::FixtureDir() + "/hivex_export.py") + " " +
                                         Quote(path) + " 2>/dev/null",
                                     &status);
  return status == 0 ? out : std::string();
}

// The listing of regfexport (libregf); empty when it fails.
inline std::string RegfListing(const std::string& path) {
  int status = -1;
  const std::string out = RunCommand("regfexport " + Quote(path) + " 2>&1", &status);
  return status == 0 ? out : std::string();
}

inline std::string HivexListing(const Bytes& hive) {
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("h"), hive);
  return HivexListing(dir.File("h"));
}

inline std::string RegfListing(const Bytes& hive) {
  hive_test::ScratchDir dir;
  hive_test::WriteFile(dir.File("h"), hive);
  return RegfListing(dir.File("h"));
}

// The root key of a hive held in memory; the bytes stay shared with the caller.
inline Processor::AutoRef<Processor::RegKey> OpenMemoryKey(std::shared_ptr<Bytes> bytes,
                                                           int writes_before_failure = -1) {
  return FileRegKey::Open(
      std::make_unique<registry::MemoryHiveFile>(std::move(bytes), writes_before_failure));
}

// Fills the catalog entries `indices` (UTF-16 entries only) with their texts from the catalog's
// source table, for test programs that run without the resource archive. Entries that are already
// set are left alone.
inline void FillCatalogTexts(std::initializer_list<uint32_t> indices) {
  static std::list<std::u16string> texts;  // entries point into these; a list never moves them
  std::ifstream table(std::string(HALVANE_SOURCE_DIR) + "/resources/messages.txt");
  const std::regex entry(R"re(^(\d+) u16 \S+ "(.*)"$)re");
  std::string line;
  while (std::getline(table, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, entry)) continue;
    const uint32_t index = static_cast<uint32_t>(std::stoul(match[1]));
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) continue;
    if (MessageCatalog[index] != nullptr) continue;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(match[2].str());
    texts.emplace_back(text.getBuffer(), static_cast<size_t>(text.length()));
    MessageCatalog[index] = texts.back().c_str();
  }
}

}  // namespace reg_test
