// Benchmarks of the hive code (run by hand or by scripts/bench, not a test), each beside its peer
// in one run (named TASK/RUNNER, ours first):
// - listing two generated hives of 100,001 keys and 300,000 values with hivedump and with hivexml
//   (the second holds binary values of up to 3,000 bytes and is about 80 MB); the peak memory of
//   each listing is reported beside the hive's size;
// - 10,000 key creations under 100 parents, then the close that writes them back, through the
//   library and through hivex's C write API (hivex_node_add_child, hivex_commit), with the size of
//   each resulting file.
//   registry_hive_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#ifdef HALVANE_HAVE_HIVEX
#include <hivex.h>
#endif

#include "fileobj/posix_dir.h"
#include "registry/hive/file_reg.h"
#include "tests/registry/hive_test_support.h"

namespace {

using hive_test::Quote;

hive_test::ScratchDir& Scratch() {
  static hive_test::ScratchDir* dir = new hive_test::ScratchDir();
  return *dir;
}

std::string MakeBigHive(const std::string& name, const std::string& options) {
  const std::string file = Scratch().File(name);
  hive_test::RunCommand("python3 " + Quote(hive_test::FixtureDir() + "/make_big_hive.py") + " " +
                        Quote(file) + " " + options);
  return file;
}

const std::string& SmallValuesHive() {
  static const std::string path = MakeBigHive("big.hive", "");
  return path;
}

const std::string& LargeValuesHive() {
  static const std::string path = MakeBigHive("large-values.hive", "--binary-max 3000");
  return path;
}

double FileBytes(const std::string& path) {
  return static_cast<double>(hive_test::ReadFile(path).size());
}

// Runs the command in a child and reports the child's peak resident memory beside the hive's size.
void RunOrSkip(benchmark::State& state, const std::string& command, const std::string& hive) {
  long peak_kb = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
  }
  state.counters["peak_bytes"] = static_cast<double>(peak_kb) * 1024;
  state.counters["hive_bytes"] = FileBytes(hive);
}

void BM_ListWithHivedump(benchmark::State& state, const std::string& (*hive)()) {
  RunOrSkip(state, Quote(hive_test::HivedumpPath()) + " " + Quote(hive()), hive());
}
void BM_ListWithHivexml(benchmark::State& state, const std::string& (*hive)()) {
  RunOrSkip(state, "hivexml " + Quote(hive()), hive());
}
// Named TASK/RUNNER, ours first, so that scripts/bench prints the ratio of the peer to ours.
BENCHMARK_CAPTURE(BM_ListWithHivedump, SmallValues, SmallValuesHive)
    ->Name("List/hivedump")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ListWithHivexml, SmallValues, SmallValuesHive)
    ->Name("List/hivexml")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ListWithHivedump, LargeValues, LargeValuesHive)
    ->Name("ListLargeValues/hivedump")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ListWithHivexml, LargeValues, LargeValuesHive)
    ->Name("ListLargeValues/hivexml")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

// The names of the 100 parents and of the 100 children of each.
std::string Name(const char* stem, int i) {
  return stem + std::string(1, static_cast<char>('A' + i % 26)) +
         std::string(1, static_cast<char>('a' + i / 26));
}
WString Wide(const std::string& text) { return WString(text.begin(), text.end()); }

void BM_CreateTenThousandKeysAndClose(benchmark::State& state) {
  hive_test::ScratchDir dir;
  const hive_test::Bytes empty = hive_test::EmptyHive(5);
  posix_dir folder(dir.path());
  for (auto _ : state) {
    state.PauseTiming();
    hive_test::WriteFile(dir.File("hive"), empty);
    state.ResumeTiming();
    std::unique_ptr<file_reg> root(file_reg::Open(&folder, u"hive", false));
    for (int p = 0; p < 100; ++p) {
      std::unique_ptr<file_reg> parent(root->CreateKey(Wide(Name("Parent", p))));
      for (int c = 0; c < 100; ++c) {
        std::unique_ptr<file_reg> child(parent->CreateKey(Wide(Name("Child", c))));
        benchmark::DoNotOptimize(child.get());
      }
    }
    if (!root->Close()) state.SkipWithError("close failed");
  }
  state.counters["file_bytes"] = FileBytes(dir.File("hive"));
}
BENCHMARK(BM_CreateTenThousandKeysAndClose)
    ->Name("CreateKeys/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef HALVANE_HAVE_HIVEX
void BM_CreateTenThousandKeysAndCloseWithHivex(benchmark::State& state) {
  hive_test::ScratchDir dir;
  const hive_test::Bytes empty = hive_test::EmptyHive(5);
  const std::string file = dir.File("hive");
  for (auto _ : state) {
    state.PauseTiming();
    hive_test::WriteFile(file, empty);
    state.ResumeTiming();
    hive_h* h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
    if (h == nullptr) {
      state.SkipWithError("hivex_open failed");
      break;
    }
    const hive_node_h root = hivex_root(h);
    bool made = true;
    for (int p = 0; p < 100 && made; ++p) {
      const hive_node_h parent = hivex_node_add_child(h, root, Name("Parent", p).c_str());
      made = parent != 0;
      for (int c = 0; c < 100 && made; ++c) {
        made = hivex_node_add_child(h, parent, Name("Child", c).c_str()) != 0;
      }
    }
    const bool committed = made && hivex_commit(h, nullptr, 0) == 0;
    hivex_close(h);
    if (!committed) {
      state.SkipWithError("hivex failed");
      break;
    }
  }
  state.counters["file_bytes"] = FileBytes(file);
}
BENCHMARK(BM_CreateTenThousandKeysAndCloseWithHivex)
    ->Name("CreateKeys/hivex")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
