// The download worker against the local photo service:
//   - how long CDownloader::Stop takes while a transfer is stalled, and while a
//     large photo streams in (which includes removing the partial file);
//   - a 200 MiB photo downloaded onto tmpfs (/dev/shm) by this binary started as a
//     process of its own (--fetch), next to `curl -s -o` fetching the same URL into
//     the same folder: both whole processes started the same way (posix_spawn, no
//     shell), interleaved, in one run; ours_vs_curl is the median over the rounds
//     of curl's time divided by ours, our share of curl's throughput
//     (ours_vs_curl_best: the same of the fastest runs). Both pay for their process start: ours loads GLib's libraries
//     (for the proxy configuration) beside libcurl, a few milliseconds more;
//   - the resident memory a download adds, in-process.
//
//   build/.../bench/network_bench
//
// Goals: Stop under 10 ms (median) in both cases, ours_vs_curl at least 0.95, a few
// hundred KB of added resident memory whatever the photo's size.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/downloader.h"
#include "support/photo_service.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The photo of the throughput runs: large enough that start-up costs are small.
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

// A folder on tmpfs, removed with its content.
struct TmpfsDir {
  TmpfsDir() {
    char pattern[] = "/dev/shm/photoscr-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TmpfsDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

struct Service {
  Service() {
    test_support::WriteTestPhotoFolder(temp / "served", 1);
    std::ofstream out(temp / "served" / "big", std::ios::binary);
    const std::string block(1 << 20, '\x5a');
    for (std::size_t written = 0; written < kBigPhotoBytes; written += block.size()) out << block;
    out.close();
    fs::create_directories(temp / "images");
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

// Time from Stop to its return while the 200 MiB photo streams in at full speed,
// with 32 MiB or more already written; the partial file is gone when it returns.
void BM_StopWhileStreaming(benchmark::State& state) {
  Service& shared = Shared();
  NullOwner owner(shared.Images());
  const fs::path images = shared.temp / "images";
  std::vector<double> ms;
  for (auto _ : state) {
    CDownloader downloader;
    downloader.SetPhotoLimit(kBigPhotoBytes);
    if (!downloader.Start(&owner, false)) state.SkipWithError("no worker");
    downloader.AddJob(
        DownloadJob{false, platform::Utf8ToWide(shared.service->Url("/photos/big")), u"big", {}});
    const auto until = Clock::now() + std::chrono::seconds(20);
    for (bool far = false; !far && Clock::now() < until;) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(images, ignored)) {
        if (entry.file_size(ignored) >= (32u << 20)) far = true;
      }
      if (!far) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = Clock::now();
    downloader.Stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000);
    if (!fs::is_empty(images)) state.SkipWithError("a file stayed behind");
  }
  state.counters["median_ms"] = Median(ms);
  state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_StopWhileStreaming)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// Runs the program with its arguments as a child process and waits for it; the
// seconds it took, or a negative number when it failed.
double RunProcess(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string SelfPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

void BM_TmpfsDownloadVsCurl(benchmark::State& state) {
  Service& shared = Shared();
  TmpfsDir target;
  if (target.path.empty()) {
    state.SkipWithError("no folder on /dev/shm");
    return;
  }
  const std::string url = shared.service->Url("/photos/big");
  const std::vector<std::string> ours = {SelfPath(), "--fetch", url, (target.path / "ours").string()};
  const std::vector<std::string> curl = {"curl", "-s", "-o", (target.path / "curl").string(), url};
  std::vector<double> oursSeconds;
  std::vector<double> curlSeconds;
  int round = 0;
  for (auto _ : state) {
    // Alternate which goes first, so neither always meets a warmer machine.
    const bool oursFirst = round++ % 2 == 0;
    double a = RunProcess(oursFirst ? ours : curl);
    double b = RunProcess(oursFirst ? curl : ours);
    if (!oursFirst) std::swap(a, b);
    if (a < 0 || b < 0 || fs::file_size(target.path / "ours") != kBigPhotoBytes ||
        fs::file_size(target.path / "curl") != kBigPhotoBytes) {
      state.SkipWithError("a download failed");
      return;
    }
    oursSeconds.push_back(a);
    curlSeconds.push_back(b);
    state.SetIterationTime(a);
    fs::remove(target.path / "ours");
    fs::remove(target.path / "curl");
  }
  const double oursMedian = Median(oursSeconds);
  const double curlMedian = Median(curlSeconds);
  // Each round's two runs meet nearly the same load, so the ratio of a round is
  // steadier on a busy machine than a ratio of medians; its median is the figure.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < oursSeconds.size(); ++i) ratios.push_back(curlSeconds[i] / oursSeconds[i]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigPhotoBytes));
  state.counters["ours_MB_per_s"] = kBigPhotoBytes / 1e6 / oursMedian;
  state.counters["curl_MB_per_s"] = kBigPhotoBytes / 1e6 / curlMedian;
  state.counters["ours_vs_curl"] = Median(ratios);
  // The fastest run of each, which a busy machine disturbs least.
  state.counters["ours_vs_curl_best"] = *std::min_element(curlSeconds.begin(), curlSeconds.end()) /
                                        *std::min_element(oursSeconds.begin(), oursSeconds.end());
}
BENCHMARK(BM_TmpfsDownloadVsCurl)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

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

void BM_DownloadAddedMemory(benchmark::State& state) {
  Service& shared = Shared();
  CDownloader downloader;
  downloader.SetPhotoLimit(kBigPhotoBytes);
  const platform::WString url = platform::Utf8ToWide(shared.service->Url("/photos/big"));
  const platform::WString target = shared.Images() + u"big";
  long added = 0;
  // The first download also pays for libcurl's and the resolver's one-time set-up;
  // it is reported on its own.
  ResetPeak();
  const long coldBefore = StatusKb("VmRSS:");
  if (!downloader.DownloadFile(url, &target, nullptr)) state.SkipWithError("download failed");
  state.counters["first_added_rss_kb"] = static_cast<double>(StatusKb("VmHWM:") - coldBefore);
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    if (!downloader.DownloadFile(url, &target, nullptr)) state.SkipWithError("download failed");
    added = std::max(added, StatusKb("VmHWM:") - before);
  }
  state.counters["added_rss_kb"] = static_cast<double>(added);
  std::error_code ignored;
  fs::remove(shared.temp / "images" / "big", ignored);
}
BENCHMARK(BM_DownloadAddedMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

// The child of BM_TmpfsDownloadVsCurl: one photo download into file, with direct
// connections as a user without a proxy has them.
int Fetch(const std::string& url, const fs::path& file) {
  NullOwner owner(platform::Utf8ToWide(file.parent_path().string() + "/"));
  CDownloader downloader;
  downloader.SetPhotoLimit(kBigPhotoBytes);
  if (!downloader.Start(&owner, false)) return 2;  // sets the direct connections
  const platform::WString target = platform::Utf8ToWide(file.string());
  const bool ok = downloader.DownloadFile(platform::Utf8ToWide(url), &target, nullptr);
  downloader.Stop();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) return Fetch(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
