// Wall time of one statistics ping, the call the slideshow makes on its main
// thread: against the fake updater, on a bus without an updater, and without a bus.
#include <benchmark/benchmark.h>

#include <memory>

#include "diagnostics/updater.h"
#include "support/fake_updater.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

using test_support::FakeUpdater;
using test_support::PrivateSessionBus;
using test_support::ScopedVariable;
using test_support::TempDir;

// The ping's own values.
constexpr char kStatAddress[] = "http://stat.test/status.xml";
constexpr std::int32_t kPingNumber = 18000;

void Ping(benchmark::State& state, bool withUpdater, bool withBus) {
  TempDir dir;
  ScopedVariable config("XDG_CONFIG_HOME", (dir / "config").string());
  ScopedVariable registry("PHOTOSCR_REGISTRY_HKCU", (dir / "hkcu.sqlite").string());
  std::unique_ptr<PrivateSessionBus> bus;
  std::unique_ptr<FakeUpdater> fake;
  std::string address = "unix:path=" + (dir / "no-bus.socket").string();
  if (withBus) {
    bus = std::make_unique<PrivateSessionBus>();
    address = bus->address();
    if (withUpdater) fake = std::make_unique<FakeUpdater>(address, dir / "calls.json");
  }
  ScopedVariable bus_address("DBUS_SESSION_BUS_ADDRESS", address);
  for (auto _ : state) UpdaterPingStat(kStatAddress, kPingNumber);
}

void BM_PingWithUpdater(benchmark::State& state) { Ping(state, true, true); }
void BM_PingWithoutUpdater(benchmark::State& state) { Ping(state, false, true); }
void BM_PingWithoutBus(benchmark::State& state) { Ping(state, false, false); }

BENCHMARK(BM_PingWithUpdater)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PingWithoutUpdater)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PingWithoutBus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
