// Benchmark of the INF parser (run by hand, not a test): parsing every INF file of the shared
// corpus, against reading the same bytes through the same file objects and splitting them into
// lines, in the same run. Each iteration opens every file once.
//   inf_parse_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileobj/name_conversion.h"
#include "fileobj/posix_dir.h"
#include "fileobj/stream_utils.h"
#include "framework/error.h"
#include "framework/trace.h"
#include "inf/syntax/inf.h"
#include "tests/inf/syntax/memory_file.h"

namespace {

struct Corpus {
  std::unique_ptr<posix_dir> dir;
  std::vector<std::unique_ptr<char16_t[]>> names;
  size_t bytes = 0;
};

const Corpus& TheCorpus() {
  static const Corpus* corpus = [] {
    auto* c = new Corpus();
    const std::string path = std::string(HALVANE_SOURCE_DIR) + "/../shared/corpus/inf/";
    c->dir = std::make_unique<posix_dir>(path);
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return c;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".inf") == 0) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      c->names.emplace_back(NarrowToWide(name.c_str()));
      std::unique_ptr<ri_file> file(c->dir->OpenFile(c->names.back().get(), true));
      if (file != nullptr) c->bytes += file->GetSize();
    }
    return c;
  }();
  return *corpus;
}

template <typename Work>
void OverCorpus(benchmark::State& state, Work work) {
  const Corpus& corpus = TheCorpus();
  if (corpus.names.empty()) {
    state.SkipWithError("shared corpus not present");
    return;
  }
  for (auto _ : state) {
    for (const auto& name : corpus.names) {
      std::unique_ptr<ri_file> file(corpus.dir->OpenFile(name.get(), true));
      if (file == nullptr) {
        state.SkipWithError("a corpus file does not open");
        return;
      }
      work(*file);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.counters["files"] = static_cast<double>(corpus.names.size());
}

void BM_ParseEveryCorpusInf(benchmark::State& state) {
  OverCorpus(state, [](ri_file& file) {
    InfParseResult result;
    std::unique_ptr<Inf> inf(ParseInf(&file, nullptr, &result, 0));
    benchmark::DoNotOptimize(inf.get());
  });
}
BENCHMARK(BM_ParseEveryCorpusInf)->Unit(benchmark::kMicrosecond);

// The bytes in 32 KiB reads, split at LF into lines (a CR before the LF dropped).
void BM_ReadAndSplitIntoLines(benchmark::State& state) {
  static char block[kCopyBlockSize];
  OverCorpus(state, [](ri_file& file) {
    std::string rest;
    std::vector<std::string> lines;
    for (;;) {
      uint32_t got = 0;
      file.Read(block, sizeof block, got);
      if (got == 0) break;
      rest.append(block, got);
    }
    size_t start = 0;
    for (size_t lf; (lf = rest.find('\n', start)) != std::string::npos; start = lf + 1) {
      const size_t end = lf > start && rest[lf - 1] == '\r' ? lf - 1 : lf;
      lines.emplace_back(rest, start, end - start);
    }
    if (start < rest.size()) lines.emplace_back(rest, start);
    benchmark::DoNotOptimize(lines.data());
  });
}
BENCHMARK(BM_ReadAndSplitIntoLines)->Unit(benchmark::kMicrosecond);

// The same bytes line by line through the file layer's line reader.
void BM_ReadLinesWithTheLineReader(benchmark::State& state) {
  OverCorpus(state, [](ri_file& file) {
    uint32_t capacity = 1024;
    char* buffer = new char[capacity];
    size_t total = 0;
    for (int32_t n; (n = ReadLineGrow(&file, &buffer, &capacity)) >= 0;) total += n;
    delete[] buffer;
    benchmark::DoNotOptimize(total);
  });
}
BENCHMARK(BM_ReadLinesWithTheLineReader)->Unit(benchmark::kMicrosecond);

// A file of `strings` [Strings] entries, parsed once per benchmark.
std::unique_ptr<Inf> ParseText(const std::string& text) {
  halvane_test::MemoryFile file(text);
  return std::unique_ptr<Inf>(ParseInf(&file, nullptr, nullptr, 0));
}

// One text naming each of 20,000 strings once: each token is found through the index of
// [Strings], so the time grows with the text, not with the text times [Strings].
void BM_ExpandTwentyThousandStrings(benchmark::State& state) {
  std::string strings = "[Strings]\n";
  std::u16string text;
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    strings += "S" + n + " = v\n";
    text += u"%s" + std::u16string(n.begin(), n.end()) + u"%";
  }
  const std::unique_ptr<Inf> inf = ParseText(strings);
  for (auto _ : state) benchmark::DoNotOptimize(inf->ExpandStrings(text.c_str(), nullptr));
}
BENCHMARK(BM_ExpandTwentyThousandStrings)->Unit(benchmark::kMillisecond);

// One 4,000-unit string named 100,000 times: refused as soon as the sized result passes the
// limit (at the 17th token); what remains is the split of the text into its pieces.
void BM_RefuseAnOverlongExpansion(benchmark::State& state) {
  SetTraceLevel(TraceLevelShutdown);  // the refusal is traced each time
  const std::unique_ptr<Inf> inf = ParseText("[Strings]\nBig = " + std::string(4000, 'b') + "\n");
  std::u16string text;
  for (int i = 0; i < 100000; ++i) text += u"%Big%";
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(inf->ExpandStrings(text.c_str(), nullptr));
    } catch (const Common::Error&) {
    }
  }
}
BENCHMARK(BM_RefuseAnOverlongExpansion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
