// The download worker against the local photo service: how long CDownloader::Stop
// takes while a transfer is stalled, and the throughput and added memory of a
// 200 MB photo download next to the curl tool fetching the same URL.
//
//   build/.../bench/network_bench
//
// Goals: Stop under 10 ms (median), at least 0.9 of curl's throughput, a few
// hundred KB of added resident memory whatever the photo's size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/downloader.h"
#include "support/photo_service.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The photo of the throughput runs: large enough that start-up costs vanish.
constexpr std::size_t kBigPhotoBytes = 200u << 20;

class NullOwner : public CDownloader::Owner {
 public:
  explicit NullOwner(platform::WString folder) : folder_(std::move(folder)) {}
  platform::WString ImageFolder() override { return folder_; }
  void OnWorkerStarted() override {}
  void OnListDownloaded(DownloadJob&, std::string) override {}
  void OnPhotoDownloaded(DownloadJob&) override {}
  void OnDownloadFailed() override {}

 private:
  platform::WString folder_;
};

struct Service {
  Service() {
    test_support::WriteTestPhotoFolder(temp / "served", 1);
    std::ofstream out(temp / "served" / "big", std::ios::binary);
    const std::string block(1 << 20, '\x5a');
    for (std::size_t written = 0; written < kBigPhotoBytes; written += block.size()) out << block;
    out.close();
    std::filesystem::create_directories(temp / "images");
    service.emplace(temp / "served");
  }
  platform::WString Images() const { return platform::Utf8ToWide((temp / "images").string() + "/"); }
  test_support::TempDir temp;
  std::optional<test_support::PhotoServiceProcess> service;
};

Service& Shared() {
  static Service shared;
  return shared;
}

bool Requested(const std::string& path) {
  for (const auto& request : Shared().service->Requests()) {
    if (request.path == path) return true;
  }
  return false;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Time from Stop to its return while the worker waits on a server that has sent
// the headers and then nothing.
void BM_StopWhileStalled(benchmark::State& state) {
  Service& shared = Shared();
  NullOwner owner(shared.Images());
  const std::string path = "/fault/stall/photos/1_M.jpg";
  std::vector<double> ms;
  for (auto _ : state) {
    shared.service->ClearRequests();
    CDownloader downloader;
    if (!downloader.Start(&owner, false)) state.SkipWithError("no worker");
    downloader.AddJob(DownloadJob{false, platform::Utf8ToWide(shared.service->Url(path)), u"1", {}});
    while (!Requested(path)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker is waiting now
    const auto start = Clock::now();
    downloader.Stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000);
  }
  state.counters["median_ms"] = Median(ms);
  state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_StopWhileStalled)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

// Resident set size and its peak, in KiB, from /proc/self/status.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// Makes the peak resident size start again from the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ourSeconds = 0;
double curlSeconds = 0;

void BM_DownloadBigPhoto(benchmark::State& state) {
  Service& shared = Shared();
  CDownloader downloader;
  const platform::WString url = platform::Utf8ToWide(shared.service->Url("/photos/big"));
  const platform::WString target = shared.Images() + u"big";
  long added = 0;
  std::vector<double> seconds;
  // The first download also pays for libcurl's and the resolver's one-time set-up;
  // it is reported on its own.
  ResetPeak();
  const long coldBefore = StatusKb("VmRSS:");
  if (!downloader.DownloadFile(url, &target, nullptr)) state.SkipWithError("download failed");
  state.counters["first_added_rss_kb"] = static_cast<double>(StatusKb("VmHWM:") - coldBefore);
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    const auto start = Clock::now();
    if (!downloader.DownloadFile(url, &target, nullptr)) state.SkipWithError("download failed");
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(seconds.back());
    added = std::max(added, StatusKb("VmHWM:") - before);
  }
  ourSeconds = Median(seconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigPhotoBytes));
  state.counters["added_rss_kb"] = static_cast<double>(added);
  state.counters["MB_per_s"] = kBigPhotoBytes / 1e6 / ourSeconds;
}
BENCHMARK(BM_DownloadBigPhoto)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CurlToolBigPhoto(benchmark::State& state) {
  Service& shared = Shared();
  const std::string command = "curl -s -o '" + (shared.temp / "images" / "curl-big").string() +
                              "' '" + shared.service->Url("/photos/big") + "'";
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(seconds.back());
  }
  curlSeconds = Median(seconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigPhotoBytes));
  state.counters["MB_per_s"] = kBigPhotoBytes / 1e6 / curlSeconds;
  // Our median throughput as a share of curl's (run after BM_DownloadBigPhoto).
  if (ourSeconds > 0) state.counters["ours_vs_curl"] = curlSeconds / ourSeconds;
}
BENCHMARK(BM_CurlToolBigPhoto)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
