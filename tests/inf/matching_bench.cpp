// Benchmark of the driver matching (run by hand, not a test): 5,000 INF files, the corpus files
// linked again and again under other names, are parsed alone, and in the same run parsed and
// offered to 50 devices the way an install run does it, keeping only the INF files that gave a
// candidate and freeing every other one at once.
//   inf_matching_bench [--benchmark_filter=...]
// A third benchmark times the matching of the same offers alone. The counters report the files
// parsed, the INF files kept and the candidates recorded.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fileobj/file.h"
#include "fileobj/posix_dir.h"
#include "inf/inf_processor_impl.h"
#include "inf/syntax/inf.h"

namespace {

constexpr size_t kFiles = 5000;
constexpr size_t kDevices = 50;

const std::string kCorpus = std::string(HALVANE_SHARED_DIR) + "/corpus/inf";

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::stringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, separator)) pieces.push_back(piece);
  return pieces;
}

// A folder of kFiles links to the corpus files, each under a name of its own; removed at exit.
class LinkFarm {
 public:
  LinkFarm() {
    std::vector<std::string> sources;
    if (DIR* corpus = opendir(kCorpus.c_str())) {
      while (dirent* entry = readdir(corpus)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".inf") == 0) {
          sources.push_back(name);
        }
      }
      closedir(corpus);
    }
    if (sources.empty()) return;
    distinct_ = std::min(sources.size(), kFiles);
    const std::string base = std::string(HALVANE_BINARY_DIR) + "/scratch";
    mkdir(base.c_str(), 0755);
    std::string pattern = base + "/matching-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    path_ = pattern;
    for (size_t i = 0; i < kFiles; ++i) {
      char prefix[16];
      snprintf(prefix, sizeof prefix, "%04zu_", i);
      const std::string name = prefix + sources[i % sources.size()];
      if (symlink((kCorpus + "/" + sources[i % sources.size()]).c_str(),
                  (path_ + "/" + name).c_str()) == 0) {
        names_.push_back(std::u16string(name.begin(), name.end()));
      }
    }
  }
  ~LinkFarm() {
    for (const std::u16string& name : names_) {
      unlink((path_ + "/" + std::string(name.begin(), name.end())).c_str());
    }
    if (!path_.empty()) rmdir(path_.c_str());
  }

  const std::string& path() const { return path_; }
  // The first distinct() names link to different files.
  size_t distinct() const { return distinct_; }
  const std::vector<std::u16string>& names() const { return names_; }

 private:
  std::string path_;
  std::vector<std::u16string> names_;
  size_t distinct_ = 0;
};

const LinkFarm& Farm() {
  static LinkFarm farm;
  return farm;
}

// kDevices devices, each made of the hardware IDs that facts.tsv lists for one corpus file.
const std::list<Drovan::HwIdRank>& Devices() {
  static const std::list<Drovan::HwIdRank> devices = [] {
    std::list<Drovan::HwIdRank> made;
    std::ifstream facts(kCorpus + "/facts.tsv");
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(facts, line);
    while (std::getline(facts, line)) {
      const std::vector<std::string> columns = Split(line, '\t');
      if (columns.size() >= 4 && !columns[3].empty()) rows.push_back(Split(columns[3], ';'));
    }
    for (size_t i = 0; i < kDevices && !rows.empty(); ++i) {
      made.emplace_back();
      made.back().ids = rows[(i * 7) % rows.size()];
    }
    return made;
  }();
  return devices;
}

// Parses every file of the farm; `match` offers each INF to every device and keeps the INF files
// that gave a candidate until the pass ends, as a run does.
void Pass(benchmark::State& state, bool match) {
  const LinkFarm& farm = Farm();
  if (farm.names().size() != kFiles || Devices().size() != kDevices) {
    state.SkipWithError("the shared INF corpus is not present");
    return;
  }
  posix_dir folder(farm.path());
  InfProcessorImpl engine(PlatformX86);
  engine.Target().major = 5;
  engine.Target().minor = 1;
  FilterInfByCLSID filter(engine);
  size_t parsed = 0, kept = 0, candidates = 0;
  for (auto _ : state) {
    std::list<InfProcessorImpl::SearchContext> contexts(kDevices);
    auto device = Devices().begin();
    for (InfProcessorImpl::SearchContext& context : contexts) context.device = device++;
    std::set<Inf*> kept_infs;
    for (const std::u16string& name : farm.names()) {
      std::unique_ptr<ri_file> file(folder.OpenFile(name.c_str(), false));
      if (file == nullptr) continue;
      InfParseResult result;
      std::unique_ptr<Inf> inf(ParseInf(file.get(), &filter, &result, 0));
      if (inf == nullptr) continue;
      ++parsed;
      if (!match) continue;
      bool any = false;
      for (InfProcessorImpl::SearchContext& context : contexts) {
        if (!engine.MatchInf(inf.get(), context, false)) continue;
        any = true;
        context.inf_directories[inf.get()] = &folder;
        context.inf_names[inf.get()] = name;
      }
      if (any) kept_infs.insert(inf.release());
    }
    kept += kept_infs.size();
    for (const InfProcessorImpl::SearchContext& context : contexts) {
      candidates += context.candidates.size();
    }
    for (Inf* inf : kept_infs) delete inf;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["parsed"] = static_cast<double>(parsed) / iterations;
  state.counters["kept"] = static_cast<double>(kept) / iterations;
  state.counters["candidates"] = static_cast<double>(candidates) / iterations;
}

// Matching alone: the distinct corpus files are parsed once, outside the timing, and offered to the
// devices as often as the farm holds them, so that the offers are those of the other two.
void BM_MatchOnly(benchmark::State& state) {
  const LinkFarm& farm = Farm();
  if (farm.names().size() != kFiles || Devices().size() != kDevices) {
    state.SkipWithError("the shared INF corpus is not present");
    return;
  }
  posix_dir folder(farm.path());
  std::vector<std::unique_ptr<Inf>> distinct;
  for (size_t i = 0; i < farm.distinct(); ++i) {
    std::unique_ptr<ri_file> file(folder.OpenFile(farm.names()[i].c_str(), false));
    if (file == nullptr) continue;
    distinct.emplace_back(ParseInf(file.get(), nullptr, nullptr, 0));
  }
  InfProcessorImpl engine(PlatformX86);
  engine.Target().major = 5;
  engine.Target().minor = 1;
  size_t offered = 0;
  for (auto _ : state) {
    std::list<InfProcessorImpl::SearchContext> contexts(kDevices);
    auto device = Devices().begin();
    for (InfProcessorImpl::SearchContext& context : contexts) context.device = device++;
    for (size_t i = 0; i < kFiles; ++i) {
      Inf* inf = distinct[i % distinct.size()].get();
      if (inf == nullptr) continue;
      ++offered;
      for (InfProcessorImpl::SearchContext& context : contexts) {
        benchmark::DoNotOptimize(engine.MatchInf(inf, context, false));
      }
    }
  }
  state.counters["offered"] =
      static_cast<double>(offered) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MatchOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ParseOnly(benchmark::State& state) { Pass(state, false); }
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ParseAndMatch50Devices(benchmark::State& state) { Pass(state, true); }
BENCHMARK(BM_ParseAndMatch50Devices)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
