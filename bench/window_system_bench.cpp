// What putting a frame on screen costs on a real X server (the fade presents 83 of
// them per slide), and what an idle message loop costs between slides. Runs on
// PHOTOSCR_TEST_DISPLAY_2MON when it is set, else on DISPLAY.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/window_system.h"

namespace {

using platform::Rect;

// A 32-bit frame of the given size with some texture, so no path can cheat on a flat colour.
struct Frame {
  std::int32_t width;
  std::int32_t height;
  std::vector<std::uint8_t> pixels;
  Frame(std::int32_t w, std::int32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 4) {
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  platform::PixelView View() const { return {width, height, width * 4, pixels.data()}; }
};

class FramePainter : public platform::WindowHandler {
 public:
  FramePainter(const Frame& frame, bool stretch) : frame_(frame), stretch_(stretch) {}
  void OnPaint(platform::Painter& painter, const Rect& client) override {
    ++paints;
    if (stretch_) {
      painter.Stretch(frame_.View(), client);
    } else {
      painter.Copy(frame_.View(), platform::Point{0, 0});
    }
  }
  int paints = 0;

 private:
  const Frame& frame_;
  bool stretch_;
};

bool Connect(benchmark::State& state) {
  if (const char* two = std::getenv("PHOTOSCR_TEST_DISPLAY_2MON"); two != nullptr && *two) {
    setenv("DISPLAY", two, 1);
  }
  if (!platform::InitializeWindowSystem()) {
    state.SkipWithError("no X display");
    return false;
  }
  return true;
}

// One frame presented as the slideshow presents it: invalidate, pump one message at
// a time until the window has painted. Arg 0: 1:1 at 1920 x 1080; 1: a 1920 x 1080
// frame stretched onto 1280 x 1024.
void BM_PresentFrame(benchmark::State& state) {
  if (!Connect(state)) return;
  const bool stretch = state.range(0) == 1;
  const Frame frame(1920, 1080);
  FramePainter painter(frame, stretch);
  const Rect area = stretch ? Rect{0, 0, 1280, 1024} : Rect{0, 0, 1920, 1080};
  std::unique_ptr<platform::Window> window = platform::Window::Create(area, painter);
  for (int i = 0; i < 50; ++i) platform::PumpMessages(10);  // shown and first paint done
  for (auto _ : state) {
    const int before = painter.paints;
    window->Invalidate();
    while (painter.paints == before) platform::PumpMessages(1);
  }
  state.SetLabel(stretch ? "stretched to 1280x1024" : "1:1 at 1920x1080");
}
BENCHMARK(BM_PresentFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A message loop with one window and the slide timer waiting: CPU time over one
// second of waiting (the goal is close to none).
void BM_IdleLoopSecond(benchmark::State& state) {
  if (!Connect(state)) return;
  const Frame frame(64, 64);
  FramePainter painter(frame, true);
  std::unique_ptr<platform::Window> window = platform::Window::Create(Rect{0, 0, 64, 64}, painter);
  struct Quitter : platform::WindowHandler {
    void OnPaint(platform::Painter&, const Rect&) override {}
    void OnTimer(std::uint32_t) override { platform::PostQuit(0); }
  } quitter;
  std::unique_ptr<platform::Window> timer = platform::Window::Create(Rect{64, 0, 65, 1}, quitter);
  for (int i = 0; i < 50; ++i) platform::PumpMessages(10);  // both shown and painted
  for (auto _ : state) {
    timer->SetTimer(1000, 1000);
    benchmark::DoNotOptimize(platform::RunMessageLoop());
    timer->KillTimer(1000);
  }
}
BENCHMARK(BM_IdleLoopSecond)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
