// Real driver INF files of the shared corpus (8-bit, UTF-16LE and UTF-8 forms) and its hostile
// files, checked against the facts that an independent scan wrote beside them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fileobj/name_conversion.h"
#include "fileobj/posix_dir.h"
#include "framework/string_util.h"
#include "inf/syntax/inf.h"
#include "tests/inf/syntax/inf_test_util.h"
#include "tests/test_support.h"

namespace {

using halvane_test::Utf8;

// Rows may differ in length, so callers check the cell count before indexing. A file that cannot
// be opened gives no rows.
std::vector<std::vector<std::string>> ReadTsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    std::string cell;
    while (std::getline(split, cell, '\t')) cells.push_back(cell);
    // getline yields nothing after a final tab, so the last empty cell is added by hand: "a\t\t"
    // splits into "a" and "", and this makes it three cells.
    if (!line.empty() && line.back() == '\t') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

// Returns null both when the file cannot be opened and when parsing fails; result is passed on
// only in the second case. The file and folder objects are gone on return, so the tests use the
// Inf without them.
std::unique_ptr<Inf> ParseFile(const std::string& dir, const std::string& name,
                               InfParseResult* result) {
  posix_dir folder(dir + "/");
  std::unique_ptr<char16_t[]> wide(NarrowToWide(name.c_str()));
  std::unique_ptr<ri_file> file(folder.OpenFile(wide.get(), true));
  if (file == nullptr) return nullptr;
  return std::unique_ptr<Inf>(ParseInf(file.get(), nullptr, result, 0));
}

// The hardware and compatible IDs of the models sections that [Manufacturer] names: for each of
// its entries, the section of field 0 and of field 0 "." each decoration, where they exist;
// fields 1 on of their entries, upper-cased, distinct, sorted, joined by ';'.
std::string ModelIds(const Inf& inf) {
  const Section* manufacturer = inf.FindSection(u"Manufacturer");
  if (manufacturer == nullptr) return "";
  std::set<WString> ids;
  for (int32_t m = 0; m < manufacturer->GetEntryCount(); ++m) {
    const SectionEntry* entry = manufacturer->GetEntry(m);
    const WString models = entry->GetField(0);
    // An entry with the fields Acme, NTx86, NTamd64 gives the names Acme, Acme.NTx86 and
    // Acme.NTamd64.
    std::vector<WString> names = {models};
    for (int32_t d = 1; d < entry->GetFieldCount(); ++d) {
      names.push_back(models + u"." + entry->GetField(d));
    }
    for (const WString& name : names) {
      const Section* section = inf.FindSection(name.c_str());
      if (section == nullptr) continue;
      for (int32_t e = 0; e < section->GetEntryCount(); ++e) {
        const SectionEntry* line = section->GetEntry(e);
        // Field 0 of a models line names the install section, so the IDs start at field 1.
        for (int32_t f = 1; f < line->GetFieldCount(); ++f) {
          WString id = line->GetField(f);
          if (id.empty()) continue;
          // Upper-casing comes before the insert so that two spellings of one ID that differ in
          // case count once.
          EXPECT_TRUE(ToUpperInPlace(id));
          ids.insert(id);
        }
      }
    }
  }
  std::string joined;
  for (const WString& id : ids) joined += (joined.empty() ? "" : ";") + Utf8(id.c_str());
  return joined;
}

TEST(InfCorpus, EveryFileAgreesWithItsFacts) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = corpus + "/inf";
  const auto facts = ReadTsv(dir + "/facts.tsv");
  // Without this a missing or cut-off table would let the loop pass with little or nothing
  // checked.
  ASSERT_GT(facts.size(), 100u);
  for (const auto& row : facts) {
    // The cells read below are the file name, section count, manufacturer entry count, model IDs
    // and class GUID; the sixth is not compared.
    ASSERT_EQ(row.size(), 6u) << row[0];
    const std::string& name = row[0];
    InfParseResult result;
    const auto inf = ParseFile(dir, name, &result);
    // This has to be an ASSERT because the checks after it dereference inf; those are EXPECTs, so
    // one wrong fact does not hide the rest.
    ASSERT_NE(inf, nullptr) << name << ": line " << result.line << ", status " << result.status;
    EXPECT_EQ(result.status, InfStatusOk) << name;
    EXPECT_EQ(inf->GetSectionCount(), std::stoi(row[1])) << name;
    const Section* manufacturer = inf->FindSection(u"Manufacturer");
    EXPECT_EQ(manufacturer != nullptr ? manufacturer->GetEntryCount() : 0, std::stoi(row[2]))
        << name;
    EXPECT_EQ(ModelIds(*inf), row[3]) << name;
    // A file without a class GUID matches an empty cell.
    EXPECT_EQ(inf->GetClassGuid() != nullptr ? Utf8(inf->GetClassGuid()) : "", row[4]) << name;
  }
}

TEST(InfCorpus, HostileFilesFailOrParseForTheInstallerToRefuse) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = corpus + "/inf";
  const auto hostile = ReadTsv(dir + "/hostile.tsv");
  ASSERT_FALSE(hostile.empty());
  for (const auto& row : hostile) {
    ASSERT_GE(row.size(), 2u);
    InfParseResult result;
    const auto inf = ParseFile(dir, row[0], &result);
    // The table knows two outcomes. The else branch also checks the word itself, so a misspelt
    // outcome fails instead of passing as a parsed file.
    if (row[1] == "parse-error") {
      EXPECT_EQ(inf, nullptr) << row[0];
    } else {
      // The names that climb out of the target are refused by the installer, not the parser.
      EXPECT_EQ(row[1], "install-refused") << row[0];
      EXPECT_NE(inf, nullptr) << row[0];
    }
  }
}

// The other tests go from the tables to the files; this one goes from the directory to the tables,
// so an INF file added without a row is caught.
TEST(InfCorpus, EveryInfFileIsListed) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string dir = corpus + "/inf";
  std::set<std::string> listed;
  for (const auto& row : ReadTsv(dir + "/facts.tsv")) listed.insert(row[0]);
  for (const auto& row : ReadTsv(dir + "/hostile.tsv")) listed.insert(row[0]);
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int files = 0;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    // The length test must come first, since size() - 4 would wrap around for names such as "."
    // and "..".
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".inf") != 0) continue;
    ++files;
    // An EXPECT lets the loop run on to closedir, where an ASSERT would return with the directory
    // still open.
    EXPECT_EQ(listed.count(name), 1u) << name;
  }
  closedir(d);
  EXPECT_GT(files, 100);
}

}  // namespace
