// Once-per-slide cost of the display options at a monitor's size: the photo put on a
// frame with the soft background (and, for comparison, with black bars), and the
// caption. The reference is a plain copy of the same frame's bytes, measured in the
// same run: the soft background's goal is a few milliseconds at 1080p.
//
//   slide_dressing_bench   (Arg: 0 = 1920x1080, 1 = 3840x2160; a 3:4 photo as tall as the frame)

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "slideshow/slide_dressing.h"

namespace {

constexpr int kSizes[][2] = {{1920, 1080}, {3840, 2160}};

platform::Bitmap Photo(int frameHeight) {
  const int h = frameHeight, w = frameHeight * 3 / 4;
  platform::Bitmap photo(w, h, 24);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = photo.row(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = static_cast<std::uint8_t>((x / 3 + y) ^ (rng() & 15));
  }
  return photo;
}

void BM_CopyFrameReference(benchmark::State& state) {
  const auto [W, H] = kSizes[state.range(0)];
  platform::Bitmap a(W, H, 32), b(W, H, 32);
  for (auto _ : state) {
    std::memcpy(b.bytes().data(), a.bytes().data(), a.bytes().size());
    benchmark::DoNotOptimize(b.bytes().data());
  }
}
BENCHMARK(BM_CopyFrameReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PhotoOnFrameBlackBars(benchmark::State& state) {
  const auto [W, H] = kSizes[state.range(0)];
  const platform::Bitmap photo = Photo(H);
  for (auto _ : state) benchmark::DoNotOptimize(slideshow::PhotoOnFrame(photo, W, H, false));
}
BENCHMARK(BM_PhotoOnFrameBlackBars)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PhotoOnFrameSoftBackground(benchmark::State& state) {
  const auto [W, H] = kSizes[state.range(0)];
  const platform::Bitmap photo = Photo(H);
  for (auto _ : state) benchmark::DoNotOptimize(slideshow::PhotoOnFrame(photo, W, H, true));
}
BENCHMARK(BM_PhotoOnFrameSoftBackground)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Caption(benchmark::State& state) {
  const auto [W, H] = kSizes[state.range(0)];
  platform::Bitmap frame(W, H, 32);
  const std::u32string text = slideshow::CaptionText("anna.k", "2019:07:14 18:02:11");
  const platform::Rect area = slideshow::CaptionRect(text, W, H, {});
  for (auto _ : state) {
    slideshow::DrawCaption(frame, text, area);
    benchmark::DoNotOptimize(frame.bytes().data());
  }
}
BENCHMARK(BM_Caption)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
