// Real INF files: a device made of the hardware IDs that the corpus lists for a file is matched
// against it on x86 and x86_64 for Windows 5.1, 5.2 and 6.1. The expected ranks come from a scan of
// the corpus that shares no code with the library (corpus_candidates.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "inf/inf_processor_impl.h"
#include "tests/inf/inf_test_support.h"
#include "tests/test_support.h"

namespace {

struct Expected {
  std::string file;
  Platform platform;
  uint32_t major, minor;
  std::string ranks;  // "r,r,..." ascending; empty when nothing matches
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::stringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, separator)) pieces.push_back(piece);
  if (!text.empty() && text.back() == separator) pieces.push_back("");
  return pieces;
}

// The hardware IDs of every file that lists some, from facts.tsv.
std::map<std::string, std::vector<std::string>> ReadFacts(const std::string& inf_dir) {
  std::map<std::string, std::vector<std::string>> ids;
  const std::string text = halvane_test::ReadWholeFile(inf_dir + "/facts.tsv");
  std::vector<std::string> lines = Split(text, '\n');
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> columns = Split(lines[i], '\t');
    if (columns.size() < 4 || columns[3].empty()) continue;
    ids[columns[0]] = Split(columns[3], ';');
  }
  return ids;
}

std::vector<Expected> ReadExpected(const std::string& inf_dir) {
  const std::string command = "python3 " HALVANE_SOURCE_DIR "/tests/inf/corpus_candidates.py '" +
                              inf_dir + "'";
  std::vector<Expected> table;
  for (const std::string& line : Split(halvane_test::CommandOutput(command), '\n')) {
    const std::vector<std::string> columns = Split(line, '\t');
    if (columns.size() != 4) continue;
    const std::vector<std::string> version = Split(columns[2], '.');
    table.push_back({columns[0], static_cast<Platform>(std::stoi(columns[1])),
                     static_cast<uint32_t>(std::stoul(version[0])),
                     static_cast<uint32_t>(std::stoul(version[1])), columns[3]});
  }
  return table;
}

std::string JoinRanks(const SearchContext& context) {
  std::string out;
  for (const auto& candidate : context.candidates) {
    if (!out.empty()) out += ",";
    out += std::to_string(candidate.first);
  }
  return out;
}

TEST(CorpusMatch, CandidatesWhereTheModelsFitWithTheRanksOfTheFormula) {
  HALVANE_REQUIRE_CORPUS(corpus);
  const std::string inf_dir = corpus + "/inf";
  const std::map<std::string, std::vector<std::string>> facts = ReadFacts(inf_dir);
  const std::vector<Expected> table = ReadExpected(inf_dir);
  if (table.empty()) GTEST_SKIP() << "python3 could not scan the corpus";
  ASSERT_EQ(table.size(), facts.size() * 6);

  std::map<std::string, std::unique_ptr<Inf>> parsed;
  size_t with_candidates = 0;
  for (const Expected& row : table) {
    std::unique_ptr<Inf>& inf = parsed[row.file];
    if (inf == nullptr) inf = halvane_test::ParseFile(inf_dir + "/" + row.file);
    ASSERT_NE(inf, nullptr) << row.file;
    const auto ids = facts.find(row.file);
    ASSERT_NE(ids, facts.end()) << row.file;

    std::list<Drovan::HwIdRank> devices(1);
    devices.front().ids = ids->second;
    InfProcessorImpl engine(row.platform);
    engine.Target().major = row.major;
    engine.Target().minor = row.minor;
    SearchContext context;
    context.device = devices.begin();
    EXPECT_EQ(engine.MatchInf(inf.get(), context, false), !row.ranks.empty())
        << row.file << " platform " << row.platform << " " << row.major << "." << row.minor;
    EXPECT_EQ(JoinRanks(context), row.ranks)
        << row.file << " platform " << row.platform << " " << row.major << "." << row.minor;
    EXPECT_EQ(context.descriptions.size(), context.candidates.size());
    with_candidates += !context.candidates.empty();
  }
  // The corpus holds real x86 and amd64 drivers without version decorations: the table is not
  // trivially empty.
  EXPECT_GT(with_candidates, 50u);
}

}  // namespace
