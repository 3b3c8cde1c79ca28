// Cost of loading and saving the settings record on the SQLite store: the
// slideshow and the settings dialog each load it once at start.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "settings/saver_settings.h"

namespace {

// A private store under $TMPDIR for the run, removed afterwards.
class BenchStore {
 public:
  BenchStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "photoscr-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    setenv("PHOTOSCR_REGISTRY_HKCU", (folder_ / "registry.sqlite").c_str(), 1);
  }
  ~BenchStore() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::filesystem::path folder_;
};

// Argument 1: the store holds a saved record; 0: there is no store file at all.
void BM_LoadSettings(benchmark::State& state) {
  BenchStore store;
  if (state.range(0) == 1) {
    SaverSettings saved;
    saved.autodownload = false;
    saved.Save();
  }
  for (auto _ : state) {
    SaverSettings loaded;
    benchmark::DoNotOptimize(loaded.delay);
  }
}
BENCHMARK(BM_LoadSettings)->Arg(1)->Arg(0);

void BM_SaveSettings(benchmark::State& state) {
  BenchStore store;
  SaverSettings settings;
  for (auto _ : state) {
    settings.autodownload = !settings.autodownload;
    settings.Save();
  }
}
BENCHMARK(BM_SaveSettings);

}  // namespace

BENCHMARK_MAIN();
