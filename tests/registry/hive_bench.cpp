// Benchmarks of the hive code (run by hand or by scripts/bench, not a test): listing a generated
// hive of 100,000 keys and 300,000 values with hivedump against hivexml on the same file, in one
// run (named TASK/RUNNER, so scripts/bench prints the ratio of the peer to ours); and 10,000 key
// creations in a hive on disk, with the close that writes them back.
//   registry_hive_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "fileobj/posix_dir.h"
#include "registry/file_reg.h"
#include "tests/registry/hive_test_support.h"

namespace {

using hive_test::Quote;

const std::string& BigHive() {
  static hive_test::ScratchDir* dir = new hive_test::ScratchDir();
  static const std::string path = [] {
    const std::string file = dir->File("big.hive");
    hive_test::RunCommand("python3 " + Quote(hive_test::FixtureDir() + "/make_big_hive.py") + " " +
                          Quote(file));
    return file;
  }();
  return path;
}

void RunOrSkip(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    int status = 0;
    hive_test::RunCommand(command + " >/dev/null 2>&1", &status);
    if (status != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
}

void BM_ListWithHivedump(benchmark::State& state) {
  RunOrSkip(state, Quote(hive_test::HivedumpPath()) + " " + Quote(BigHive()));
}
BENCHMARK(BM_ListWithHivedump)
    ->Name("List/hivedump")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ListWithHivexml(benchmark::State& state) {
  RunOrSkip(state, "hivexml " + Quote(BigHive()));
}
BENCHMARK(BM_ListWithHivexml)
    ->Name("List/hivexml")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 100 keys under the root with 100 subkeys each, then the close.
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
      std::unique_ptr<file_reg> parent(
          root->CreateKey(u"Parent" + WString(1, u'A' + p % 26) + WString(1, u'a' + p / 26)));
      for (int c = 0; c < 100; ++c) {
        std::unique_ptr<file_reg> child(
            parent->CreateKey(u"Child" + WString(1, u'A' + c % 26) + WString(1, u'a' + c / 26)));
        benchmark::DoNotOptimize(child.get());
      }
    }
    if (!root->Close()) state.SkipWithError("close failed");
  }
}
BENCHMARK(BM_CreateTenThousandKeysAndClose)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
