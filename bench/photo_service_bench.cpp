// How fast the local photo service delivers a big photo over loopback, plain
// and through a body-shaping fault, with the client reading as fast as it can.

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/loopback_http.h"
#include "support/photo_service.h"
#include "support/temp_dir.h"

namespace {

using test_support::LoopbackConnection;

// The biggest photo the tests download; the service must not be their bottleneck.
constexpr size_t kBigPhotoBytes = 200u << 20;

struct BigPhotoService {
  BigPhotoService() {
    std::ofstream out(temp / "big_XL.jpg", std::ios::binary);
    const std::string block(1 << 20, '\x5a');
    for (size_t written = 0; written < kBigPhotoBytes; written += block.size()) out << block;
    out.close();
    service.emplace(temp.path());
  }
  test_support::TempDir temp;
  std::optional<test_support::PhotoServiceProcess> service;
};

BigPhotoService& Shared() {
  static BigPhotoService shared;
  return shared;
}

void Download(benchmark::State& state, const std::string& target) {
  BigPhotoService& shared = Shared();
  for (auto _ : state) {
    LoopbackConnection connection(shared.service->port());
    connection.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    test_support::HttpHead head = connection.ReadHead();
    size_t got = head.body_start.size() + connection.Discard(kBigPhotoBytes - head.body_start.size());
    if (head.status != 200 || got != kBigPhotoBytes) state.SkipWithError("incomplete download");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigPhotoBytes));
}

void BM_PlainPhoto(benchmark::State& state) { Download(state, "/photos/big_XL.jpg"); }
// Shaped bodies are copied through Python in chunks instead of sent by the kernel.
void BM_ShapedPhoto(benchmark::State& state) {
  Download(state, "/fault/cut-" + std::to_string(kBigPhotoBytes) + "/photos/big_XL.jpg");
}

BENCHMARK(BM_PlainPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapedPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
