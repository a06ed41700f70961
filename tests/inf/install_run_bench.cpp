// Benchmarks of the install run (run by hand, not a test): one run of the engine over a driver
// folder of 5,000 INF files (the shared INF corpus repeated) for 50 devices, against parsing those
// files alone. The peak resident size of the process is reported as the counter peak_rss_kib; run
// one benchmark per process to read it for that benchmark alone:
//   inf_install_run_bench --benchmark_filter=BM_ParseOnly
//   inf_install_run_bench --benchmark_filter=BM_InstallRun
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <list>
#include <memory>
#include <string>

#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "fileobj/files_iterator.h"
#include "fileobj/host_volume_dir.h"
#include "fileobj/posix_dir.h"
#include "inf/inf_processor.h"
#include "inf/syntax/inf.h"
#include "tests/inf/run_test_support.h"

namespace {

using run_test::Quote;
using run_test::RunCommand;

constexpr int kInfCount = 5000;
constexpr int kDeviceCount = 50;

// The scratch tree: fx/ (the offline Windows) and fx/many (the 5,000 INF files).
const std::string& Tree() {
  static run_test::ScratchDir* dir = new run_test::ScratchDir();
  static const std::string path = [] {
    const std::string fx = dir->File("fx");
    run_test::MakeOfflineWindows(fx);
    const std::string corpus = std::string(HALVANE_SHARED_DIR) + "/corpus/inf";
    RunCommand("mkdir -p " + Quote(fx + "/many") + " && cd " + Quote(corpus) +
               " && n=0; while [ $n -lt " + std::to_string(kInfCount) +
               " ]; do for f in *.inf; do [ $n -lt " + std::to_string(kInfCount) +
               " ] || break; cp \"$f\" " + Quote(fx + "/many") +
               "/$n-\"$f\"; n=$((n+1)); done; done");
    return fx;
  }();
  return path;
}

void ReportPeak(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
}

void BM_ParseOnly(benchmark::State& state) {
  posix_dir folder(Tree() + "/many");
  for (auto _ : state) {
    std::unique_ptr<FilesIterator> walker = MakePlainFilesIterator(&folder);
    i_dir* holder = nullptr;
    std::u16string name;
    int parsed = 0;
    while (walker->Next(holder, name)) {
      std::unique_ptr<ri_file> file(holder->OpenFile(name.c_str(), false));
      if (file == nullptr) continue;
      std::unique_ptr<Inf> inf(ParseInf(file.get(), nullptr, nullptr, 0));
      parsed += inf != nullptr ? 1 : 0;
    }
    benchmark::DoNotOptimize(parsed);
  }
  ReportPeak(state);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InstallRun(benchmark::State& state) {
  std::list<Drovan::HwIdRank> devices;
  for (int i = 0; i < kDeviceCount; ++i) {
    char id[64];
    snprintf(id, sizeof id, "PCI\\VEN_8086&DEV_%04X", 0x1000 + i);
    devices.emplace_back(1, id);
  }
  // A few devices that the corpus' samples serve.
  devices.front().ids[0] = "ROOT\\SIMPLEAUDIOSAMPLE";
  posix_dir folder(Tree() + "/many");
  for (auto _ : state) {
    std::unique_ptr<Drovan::InfProcessor> engine = CreateInfProcessor(PlatformX86);
    engine->AddLocation(&folder, nullptr);
    state.PauseTiming();
    RunCommand("rm -rf " + Quote(Tree() + "/run") + " && cp -a " + Quote(Tree() + "/volume") + " " +
               Quote(Tree() + "/run"));
    std::unique_ptr<HostVolumeDir> root = HostVolumeDir::OpenVolume(Tree() + "/run");
    state.ResumeTiming();
    const Common::Error result =
        engine->InstallDrivers(devices, root.get(), u"WINDOWS", true, nullptr);
    state.counters["result_code"] = static_cast<double>(result.Code());
  }
  ReportPeak(state);
}
BENCHMARK(BM_InstallRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
