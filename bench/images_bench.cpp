// Speed of the image work of a slide, each against a yardstick measured in the same run:
//  - one fade frame (ComposeFrame) against the memory limit of the same buffers (read two
//    photos, write one frame) and against pixman doing the three steps (fill, OVER with a
//    constant mask twice), at 1920 x 1080 and 3840 x 2160;
//  - preparing a 6000 x 4000 JPEG for a 1920 x 1080 monitor (decode and scale);
//    scripts/bench-images.sh times vipsthumbnail on the same file;
//  - JPEG encoding of a 6000 x 4000 photo.
//
//   images_bench [benchmark flags]
//   images_bench --write-photo FILE          writes the 6000 x 4000 test JPEG
//   images_bench --quality FILE [OTHER.ppm]  PSNR of our result (and OTHER) against a
//                                            full-size double-precision Catmull-Rom resize
//   images_bench --prepare FILE OUT.ppm      prepares FILE for a 1920 x 1080 monitor as a
//                                            whole process (timed beside vipsthumbnail)
//   images_bench --memory                    peak resident memory and time of decoding and
//                                            saving hostile and large files, each in a fresh
//                                            child process, beside the 64 MB and 50 ms limits

#include <benchmark/benchmark.h>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#include <jpeglib.h>
#include <pixman.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <memory_resource>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/common/image_formats.h"
#include "platform/image_codec.h"
#include "slideshow/frame_composer.h"
#include "slideshow/image_scaling.h"
#include "slideshow/overlay_images.h"
#include "slideshow/simd_level.h"

namespace {

using platform::Bitmap;

// The test photo's size and the monitor it is prepared for.
constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;
constexpr int kMonitorWidth = 1920;
constexpr int kMonitorHeight = 1080;

// Photo-like content: smooth gradients and shapes with fine grain, which JPEG codes
// at a realistic size (a few megabytes for 24 megapixels).
Bitmap SyntheticPhoto(int width, int height, int bits) {
  Bitmap b(width, height, bits);
  std::mt19937 rng(42);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = b.row(y);
    for (int x = 0; x < width; ++x, p += b.bytesPerPixel()) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const int grain = static_cast<int>(rng() % 13) - 6;
      const double ring = std::sin(40 * std::hypot(u - 0.4, v - 0.6)) * 40;
      p[0] = static_cast<std::uint8_t>(std::clamp(120 + 90 * std::sin(6 * u) + ring + grain, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(110 + 80 * std::cos(5 * v + 3 * u) + grain, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(60 + 180 * v - ring / 2 + grain, 0.0, 255.0));
    }
  }
  return b;
}

const std::vector<std::uint8_t>& PhotoJpeg() {
  static const std::vector<std::uint8_t> jpeg =
      *platform::EncodeJpeg(SyntheticPhoto(kPhotoWidth, kPhotoHeight, 24), 90);
  return jpeg;
}

// ---- fade frames

// Page-aligned blocks, as the program's frames are (they lie in X shared memory).
class PageAligned final : public std::pmr::memory_resource {
  static constexpr std::align_val_t kPage{4096};
  void* do_allocate(std::size_t bytes, std::size_t) override { return ::operator new(bytes, kPage); }
  void do_deallocate(void* p, std::size_t, std::size_t) override { ::operator delete(p, kPage); }
  [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
};

std::pmr::memory_resource* PageAlignedMemory() {
  static PageAligned resource;
  return &resource;
}

struct FadeBuffers {
  Bitmap oldPhoto, newPhoto, frame;
  explicit FadeBuffers(int w, int h)
      : oldPhoto(SyntheticPhoto(w, h, 24)),
        newPhoto(SyntheticPhoto(w, h, 24)),
        frame(w, h, 32, false, PageAlignedMemory()) {}
};

FadeBuffers& Buffers(int w, int /*h*/) {
  static FadeBuffers hd(1920, 1080), uhd(3840, 2160);
  return w == 1920 ? hd : uhd;
}

void FadeFrames(benchmark::State& state) {
  FadeBuffers& b = Buffers(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  slideshow::MonitorSlot slot;
  slot.oldImage = &b.oldPhoto, slot.oldWidth = b.oldPhoto.width(), slot.oldHeight = b.oldPhoto.height();
  slot.newImage = &b.newPhoto, slot.newWidth = b.newPhoto.width(), slot.newHeight = b.newPhoto.height();
  slideshow::SlideState s;
  s.fading = 1, s.logoPhase = 0, s.logoCount = 5, s.overlaySlides = 0;
  const slideshow::OverlayImages none;
  int alpha = slideshow::kFadeFirstAlpha;
  for (auto _ : state) {
    slideshow::ComposeFrame(b.frame, s, slot, none, alpha);
    benchmark::DoNotOptimize(b.frame.bytes().data());
    alpha = alpha + 3 > 100 ? slideshow::kFadeFirstAlpha : alpha + 3;  // both photos drawn
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(2 * b.oldPhoto.bytes().size() + b.frame.bytes().size()));
}

void BM_FadeFrame(benchmark::State& state) { FadeFrames(state); }

// The fade frame with the kernels of one vector level (0 plain, 1 AVX2, 2 AVX-512).
void BM_FadeFrameAtLevel(benchmark::State& state) {
  slideshow::CapSimdLevel(static_cast<slideshow::SimdLevel>(state.range(2)));
  FadeFrames(state);
  slideshow::CapSimdLevel(slideshow::kHighestSimdLevel);
}

// The least any fade can cost: every byte of both photos read and every byte of the frame written.
void BM_FadeMemoryLimit(benchmark::State& state) {
  FadeBuffers& b = Buffers(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    for (int y = 0; y < b.frame.height(); ++y) {
      const std::uint8_t* o = b.oldPhoto.row(y);
      const std::uint8_t* n = b.newPhoto.row(y);
      std::uint8_t* d = b.frame.row(y);
      const int pixels = b.frame.width();
      // 4 pixels per step: 12 bytes of each photo (as 16 overlapping ones) into 16 frame bytes.
      for (int x = 0; x + 6 <= pixels; x += 4) {
        std::uint64_t o0, o1, n0, n1;
        std::memcpy(&o0, o + 3 * x, 8), std::memcpy(&o1, o + 3 * x + 4, 8);
        std::memcpy(&n0, n + 3 * x, 8), std::memcpy(&n1, n + 3 * x + 4, 8);
        const std::uint64_t r0 = o0 ^ n0, r1 = o1 ^ n1;
        std::memcpy(d + 4 * x, &r0, 8), std::memcpy(d + 4 * x + 8, &r1, 8);
      }
    }
    benchmark::DoNotOptimize(b.frame.bytes().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(2 * b.oldPhoto.bytes().size() + b.frame.bytes().size()));
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same bytes as BM_FadeMemoryLimit, the frame written with streaming stores as the
// fade kernels write it: the yardstick of a kernel that streams (both photos read once,
// the frame never read).
__attribute__((target("avx2"))) void StreamRow(std::uint8_t* d, const std::uint8_t* o, const std::uint8_t* n,
                                               int pixels) {
  int x = 0;
  for (; x + 11 <= pixels; x += 8) {
    const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(o + 3 * x + 12),
                                          reinterpret_cast<const __m128i*>(o + 3 * x));
    const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(n + 3 * x + 12),
                                          reinterpret_cast<const __m128i*>(n + 3 * x));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_xor_si256(a, b));
  }
  for (; x < pixels; ++x) std::memcpy(d + 4 * x, o + 3 * x, 3);
}

void BM_FadeStreamLimit(benchmark::State& state) {
  FadeBuffers& b = Buffers(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!__builtin_cpu_supports("avx2")) return state.SkipWithError("no AVX2");
  if (reinterpret_cast<std::uintptr_t>(b.frame.bytes().data()) % 32 != 0 || b.frame.pitch() % 32 != 0)
    return state.SkipWithError("frame rows not 32-byte aligned");
  for (auto _ : state) {
    for (int y = 0; y < b.frame.height(); ++y)
      StreamRow(b.frame.row(y), b.oldPhoto.row(y), b.newPhoto.row(y), b.frame.width());
    _mm_sfence();
    benchmark::DoNotOptimize(b.frame.bytes().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(2 * b.oldPhoto.bytes().size() + b.frame.bytes().size()));
}
BENCHMARK(BM_FadeStreamLimit)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
#endif

void BM_FadePixman(benchmark::State& state) {
  FadeBuffers& b = Buffers(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int w = b.frame.width(), h = b.frame.height();
  auto wrap = [](Bitmap& bm, pixman_format_code_t format) {
    return pixman_image_create_bits(format, bm.width(), bm.height(), reinterpret_cast<uint32_t*>(bm.bytes().data()),
                                    bm.pitch());
  };
  pixman_image_t* frame = wrap(b.frame, PIXMAN_x8r8g8b8);
  pixman_image_t* oldPhoto = wrap(b.oldPhoto, PIXMAN_r8g8b8);
  pixman_image_t* newPhoto = wrap(b.newPhoto, PIXMAN_r8g8b8);
  const pixman_color_t black = {0, 0, 0, 0xFFFF};
  const pixman_box32_t box = {0, 0, w, h};
  int alpha = slideshow::kFadeFirstAlpha;
  for (auto _ : state) {
    const int oldAlpha = slideshow::OldPhotoAlpha(alpha);
    pixman_color_t oldMaskColour = {0, 0, 0, static_cast<uint16_t>(oldAlpha * 257)};
    pixman_color_t newMaskColour = {0, 0, 0, static_cast<uint16_t>(alpha * 257)};
    pixman_image_t* oldMask = pixman_image_create_solid_fill(&oldMaskColour);
    pixman_image_t* newMask = pixman_image_create_solid_fill(&newMaskColour);
    pixman_image_fill_boxes(PIXMAN_OP_SRC, frame, &black, 1, &box);
    pixman_image_composite32(PIXMAN_OP_OVER, oldPhoto, oldMask, frame, 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_composite32(PIXMAN_OP_OVER, newPhoto, newMask, frame, 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_unref(oldMask);
    pixman_image_unref(newMask);
    benchmark::DoNotOptimize(b.frame.bytes().data());
    alpha = alpha + 3 > 100 ? slideshow::kFadeFirstAlpha : alpha + 3;
  }
  pixman_image_unref(frame);
  pixman_image_unref(oldPhoto);
  pixman_image_unref(newPhoto);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(2 * b.oldPhoto.bytes().size() + b.frame.bytes().size()));
}

// A fade frame with the hint of the first slides over it, beside the same frame without it,
// each at the best vector level and with the plain code (level 0) for the hint's own cost.
void BM_FadeFrameHint(benchmark::State& state) {
  FadeBuffers& b = Buffers(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  static const slideshow::OverlayImages overlays = slideshow::LoadOverlayImages(slideshow::kHintResource);
  slideshow::MonitorSlot slot;
  slot.oldImage = &b.oldPhoto, slot.oldWidth = b.oldPhoto.width(), slot.oldHeight = b.oldPhoto.height();
  slot.newImage = &b.newPhoto, slot.newWidth = b.newPhoto.width(), slot.newHeight = b.newPhoto.height();
  slideshow::SlideState s;
  s.fading = 1, s.logoPhase = 0, s.logoCount = 5, s.overlaySlides = state.range(2) ? 1 : 0;
  slideshow::CapSimdLevel(state.range(3) ? slideshow::kHighestSimdLevel : slideshow::SimdLevel::scalar);
  int alpha = slideshow::kFadeFirstAlpha;
  for (auto _ : state) {
    slideshow::ComposeFrame(b.frame, s, slot, overlays, alpha);
    benchmark::DoNotOptimize(b.frame.bytes().data());
    alpha = alpha + 3 > 100 ? slideshow::kFadeFirstAlpha : alpha + 3;
  }
  slideshow::CapSimdLevel(slideshow::kHighestSimdLevel);
}
BENCHMARK(BM_FadeFrameHint)
    ->ArgNames({"w", "h", "hint", "vector"})
    ->Args({1920, 1080, 0, 1})
    ->Args({1920, 1080, 1, 1})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 1, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FadeMemoryLimit)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadeFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadeFrameAtLevel)
    ->ArgNames({"w", "h", "level"})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 3}})
    ->ArgsProduct({{3840}, {2160}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadePixman)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// ---- photo preparation and encoding

Bitmap ReferenceResize(const Bitmap& in, int outW, int outH);
double Psnr(const Bitmap& a, const Bitmap& b);

// The photo's full-size Catmull-Rom resize to 1920 x 1280, made once.
const Bitmap& PhotoReference() {
  static const Bitmap reference = ReferenceResize(platform::DecodeImage(PhotoJpeg())->bitmap, 1920, 1280);
  return reference;
}

// Decode and scale, with the result's PSNR against the full-size resize beside the time.
void BM_PreparePhoto6000x4000(benchmark::State& state) {
  const auto& jpeg = PhotoJpeg();
  Bitmap b;
  for (auto _ : state) {
    b = slideshow::GetImageFromBytes(jpeg, kMonitorWidth, kMonitorHeight, false);
    if (b.width() != 1920 || b.height() != 1280) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(b.bytes().data());
  }
  if (b.width() == 1920 && b.height() == 1280) state.counters["PSNR_dB"] = Psnr(b, PhotoReference());
}
BENCHMARK(BM_PreparePhoto6000x4000)->Unit(benchmark::kMillisecond);

void BM_FullDecode6000x4000(benchmark::State& state) {
  const auto& jpeg = PhotoJpeg();
  for (auto _ : state) benchmark::DoNotOptimize(platform::DecodeImage(jpeg));
}
BENCHMARK(BM_FullDecode6000x4000)->Unit(benchmark::kMillisecond);

// The decoding part of BM_PreparePhoto6000x4000: DCT scaling to 3/2 of 1920 x 1280 or more (4/8).
void BM_ScaledDecode6000x4000(benchmark::State& state) {
  const auto& jpeg = PhotoJpeg();
  for (auto _ : state) benchmark::DoNotOptimize(platform::DecodeImage(jpeg, 1920, 1280));
}
BENCHMARK(BM_ScaledDecode6000x4000)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg6000x4000(benchmark::State& state) {
  static const Bitmap photo = platform::DecodeImage(PhotoJpeg())->bitmap;
  for (auto _ : state) benchmark::DoNotOptimize(platform::EncodeJpeg(photo));
}
BENCHMARK(BM_EncodeJpeg6000x4000)->Unit(benchmark::kMillisecond);

// ---- quality

// Separable Catmull-Rom resize in double precision, the kernel widened by the shrink factor.
Bitmap ReferenceResize(const Bitmap& in, int outW, int outH) {
  auto pass = [](const std::vector<double>& src, int inLen, int outLen, int count, int strideIn, int strideOut,
                 int step, std::vector<double>& dst) {
    const double scale = static_cast<double>(inLen) / outLen, fs = std::max(scale, 1.0), support = 2 * fs;
    for (int i = 0; i < outLen; ++i) {
      const double centre = (i + 0.5) * scale;
      const int lo = std::max(0, static_cast<int>(std::floor(centre - support + 0.5)));
      const int hi = std::min(inLen, static_cast<int>(std::floor(centre + support + 0.5)));
      std::vector<double> w;
      double sum = 0;
      for (int k = lo; k < hi; ++k) {
        double x = std::fabs((k + 0.5 - centre) / fs), v = 0;
        if (x < 1) v = (1.5 * x - 2.5) * x * x + 1;
        else if (x < 2) v = ((-0.5 * x + 2.5) * x - 4) * x + 2;
        w.push_back(v), sum += v;
      }
      for (int j = 0; j < count; ++j) {
        double acc = 0;
        for (int k = lo; k < hi; ++k) acc += w[k - lo] * src[static_cast<std::size_t>(j) * step + k * strideIn];
        dst[static_cast<std::size_t>(j) * step + i * strideOut] = acc / sum;
      }
    }
  };
  Bitmap out(outW, outH, 24);
  const int inW = in.width(), inH = in.height();
  for (int c = 0; c < 3; ++c) {
    std::vector<double> plane(static_cast<std::size_t>(inW) * inH);
    for (int y = 0; y < inH; ++y)
      for (int x = 0; x < inW; ++x) plane[static_cast<std::size_t>(y) * inW + x] = in.row(y)[x * in.bytesPerPixel() + c];
    std::vector<double> rows(static_cast<std::size_t>(outW) * inH);  // horizontal: inH rows of outW
    // Horizontal pass, row by row.
    for (int y = 0; y < inH; ++y) {
      std::vector<double> src(plane.begin() + static_cast<std::ptrdiff_t>(y) * inW,
                              plane.begin() + static_cast<std::ptrdiff_t>(y + 1) * inW);
      std::vector<double> dst(outW);
      pass(src, inW, outW, 1, 1, 1, 0, dst);
      std::copy(dst.begin(), dst.end(), rows.begin() + static_cast<std::ptrdiff_t>(y) * outW);
    }
    std::vector<double> cols(static_cast<std::size_t>(outW) * outH);
    pass(rows, inH, outH, outW, outW, outW, 1, cols);
    for (int y = 0; y < outH; ++y)
      for (int x = 0; x < outW; ++x)
        out.row(y)[3 * x + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(cols[static_cast<std::size_t>(y) * outW + x]), 0L, 255L));
  }
  return out;
}

double Psnr(const Bitmap& a, const Bitmap& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = a.row(y)[x * a.bytesPerPixel() + c] - b.row(y)[x * b.bytesPerPixel() + c];
        sum += d * d;
      }
  const double mse = sum / (3.0 * a.width() * a.height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A binary PPM (P6) as a 24-bit BGR bitmap; empty when it cannot be read.
Bitmap ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic;
  for (int* field : {&w, &h, &max}) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');  // comment lines
    in >> *field;
  }
  in.get();
  if (magic != "P6" || max != 255 || w <= 0 || h <= 0) return {};
  Bitmap b(w, h, 24);
  std::vector<char> row(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h && in.read(row.data(), static_cast<std::streamsize>(row.size())); ++y)
    for (int x = 0; x < w; ++x)
      b.row(y)[3 * x] = row[3 * x + 2], b.row(y)[3 * x + 1] = row[3 * x + 1], b.row(y)[3 * x + 2] = row[3 * x];
  return b;
}

int Quality(const char* photoPath, const char* otherPpm) {
  auto bytes = platform::ReadImageFile(platform::Utf8ToWide(photoPath));
  if (!bytes) return std::fprintf(stderr, "cannot read %s\n", photoPath), 1;
  const Bitmap ours = slideshow::GetImageFromBytes(*bytes, kMonitorWidth, kMonitorHeight, false);
  const auto full = platform::DecodeImage(*bytes);
  const Bitmap reference = ReferenceResize(full->bitmap, ours.width(), ours.height());
  Bitmap fullOurs(ours.width(), ours.height(), 24);
  slideshow::ResampleBicubic(full->bitmap, fullOurs);
  std::printf("result %d x %d\n", ours.width(), ours.height());
  std::printf("PSNR of the prepared photo (DCT-scaled decode + bicubic) against full-size Catmull-Rom: %.2f dB\n",
              Psnr(ours, reference));
  std::printf("PSNR of our bicubic from the full decode against full-size Catmull-Rom: %.2f dB\n",
              Psnr(fullOurs, reference));
  // Each DCT scale k/8 that still covers the result, decoded and resampled to it.
  for (int k = 1; k <= 8; ++k) {
    const int w = (full->bitmap.width() * k + 7) / 8, h = (full->bitmap.height() * k + 7) / 8;
    if (w < ours.width() || h < ours.height()) continue;
    // The smallest minimum for which the decoder picks k/8, given its 3/2 headroom.
    const auto scaled = platform::DecodeImage(*bytes, w * 2 / 3, h * 2 / 3);
    Bitmap resampled(ours.width(), ours.height(), 24);
    slideshow::ResampleBicubic(scaled->bitmap, resampled);
    std::printf("  DCT scale %d/8 (%d x %d, %.2fx the result): %.2f dB\n", k, scaled->bitmap.width(),
                scaled->bitmap.height(), static_cast<double>(scaled->bitmap.width()) / ours.width(),
                Psnr(resampled, reference));
  }
  if (otherPpm) {
    const Bitmap other = ReadPpm(otherPpm);
    if (other.width() != ours.width() || other.height() != ours.height())
      return std::fprintf(stderr, "%s: size differs\n", otherPpm), 1;
    std::printf("PSNR of %s against full-size Catmull-Rom: %.2f dB\n", otherPpm, Psnr(other, reference));
  }
  return 0;
}

// A whole-process run as vipsthumbnail is timed: read the photo, prepare it for the
// monitor, write the result as a binary PPM.
int Prepare(const char* photoPath, const char* ppmPath) {
  auto bytes = platform::ReadImageFile(platform::Utf8ToWide(photoPath));
  if (!bytes) return std::fprintf(stderr, "cannot read %s\n", photoPath), 1;
  const Bitmap b = slideshow::GetImageFromBytes(*bytes, kMonitorWidth, kMonitorHeight, false);
  if (b.empty()) return std::fprintf(stderr, "cannot prepare %s\n", photoPath), 1;
  std::ofstream out(ppmPath, std::ios::binary);
  out << "P6\n" << b.width() << " " << b.height() << "\n255\n";
  std::vector<char> row(static_cast<std::size_t>(b.width()) * 3);
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<char>(b.row(y)[x * b.bytesPerPixel() + 2 - c]);
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return out ? 0 : 1;
}

// ---- memory of hostile and large files

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// 65 bytes: signature, an IHDR of width × height RGB, an empty IDAT and IEND.
std::vector<std::uint8_t> TinyPng(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&png](const char* type, std::vector<std::uint8_t> body) {
    PutBe32(png, static_cast<std::uint32_t>(body.size()));
    body.insert(body.begin(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    PutBe32(png, platform::image_formats::Crc32(body.data(), body.size()));
  };
  std::vector<std::uint8_t> ihdr;
  PutBe32(ihdr, width), PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1});
  chunk("IEND", {});
  return png;
}

// A well-formed flat grey PNG of width × height, compressed by zlib to about 100 KB.
std::vector<std::uint8_t> FlatPng(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(width + 1) * height, 128);
  for (std::uint32_t y = 0; y < height; ++y) raw[static_cast<std::size_t>(y) * (width + 1)] = 0;
  uLongf size = compressBound(raw.size());
  std::vector<std::uint8_t> z(size);
  compress2(z.data(), &size, raw.data(), raw.size(), 9);
  z.resize(size);
  std::vector<std::uint8_t> png = TinyPng(width, height);
  png[25] = 0;  // grey
  const std::uint32_t crc = platform::image_formats::Crc32(png.data() + 12, 17);
  png.resize(29);
  PutBe32(png, crc);
  PutBe32(png, static_cast<std::uint32_t>(z.size()));
  z.insert(z.begin(), {'I', 'D', 'A', 'T'});
  png.insert(png.end(), z.begin(), z.end());
  PutBe32(png, platform::image_formats::Crc32(z.data(), z.size()));
  const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png.insert(png.end(), std::begin(iend), std::end(iend));
  return png;
}

// About 1 KB: a small JPEG whose frame header declares width × height.
std::vector<std::uint8_t> TinyJpeg(int width, int height) {
  std::vector<std::uint8_t> jpeg = *platform::EncodeJpeg(SyntheticPhoto(48, 40, 24), 50);
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return jpeg;
}

// 35 bytes: a width × height screen and image, two bytes of LZW data.
std::vector<std::uint8_t> TinyGif(int width, int height) {
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                   0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x84, 0x01, 0, 0x3B};
  for (std::size_t at : {6u, 24u}) {
    gif[at] = static_cast<std::uint8_t>(width), gif[at + 1] = static_cast<std::uint8_t>(width >> 8);
    gif[at + 2] = static_cast<std::uint8_t>(height), gif[at + 3] = static_cast<std::uint8_t>(height >> 8);
  }
  return gif;
}

// A progressive JPEG (libjpeg's standard progression) of the photo-like picture (or a
// flat black one), at 4:2:0 or 4:4:4, as cameras and editors save them.
std::vector<std::uint8_t> ProgressiveJpeg(int width, int height, bool sampled444, bool flat = false) {
  const Bitmap photo = flat ? Bitmap(width, height, 24) : SyntheticPhoto(width, height, 24);
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (sampled444) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(photo.row(y));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> jpeg(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return jpeg;
}

// The JPEG with `bytes` zeros inserted before its end marker: coded data a decoder reads
// (as zero bits) but that holds no picture.
std::vector<std::uint8_t> PaddedBeforeEnd(std::vector<std::uint8_t> jpeg, std::size_t bytes) {
  jpeg.insert(jpeg.end() - 2, bytes, 0);
  return jpeg;
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Runs `work` in a child process and prints its peak resident memory above the child's
// level before it, and its time.
void MeasureInChild(const char* name, const std::vector<std::uint8_t>& file, const std::function<bool()>& work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKb("VmHWM:");
    const auto limit = ok ? std::nullopt : platform::ExceededImageLimit(file);
    std::printf("%-50s %9zu bytes  %-8s peak +%6.1f MB (limit 64)  %8.2f ms%s%s\n", name, file.size(),
                ok ? "decoded" : "refused", (peak - before) / 1024.0, ms, limit ? "  over the limit of " : "",
                limit ? std::string(*limit).c_str() : "");
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

struct MemoryCase {
  const char* name;
  const std::vector<std::uint8_t>* file;
};

// Each file decoded for a slide and saved, each in a child of its own.
void MeasureCases(std::span<const MemoryCase> cases) {
  for (const MemoryCase& c : cases) {
    MeasureInChild((std::string(c.name) + ", slide").c_str(), *c.file, [&] {
      return !slideshow::GetImageFromBytes(*c.file, kMonitorWidth, kMonitorHeight, false).empty();
    });
    MeasureInChild((std::string(c.name) + ", saved").c_str(), *c.file,
                   [&] { return platform::TranscodeToJpeg(*c.file).has_value(); });
  }
}

int Memory() {
  const auto png = TinyPng(10000, 10000), jpeg = TinyJpeg(10000, 10000), gif = TinyGif(10000, 10000);
  const auto& photo = PhotoJpeg();
  const auto flatPng = FlatPng(10000, 10000);
  const auto flatJpeg = *platform::EncodeJpeg(Bitmap(10000, 10000, 24), 75);
  std::vector<std::uint8_t> truncated(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() * 2 / 3));
  const MemoryCase cases[] = {{"100 MP png", &png}, {"100 MP jpeg", &jpeg}, {"100 MP gif", &gif},
               {"6000 x 4000 jpeg cut at 2/3", &truncated}, {"6000 x 4000 jpeg", &photo},
               {"100 MP png, well-formed", &flatPng}, {"100 MP jpeg, well-formed", &flatJpeg}};
  std::printf("Decoding for a 1920 x 1080 monitor (slide) and at full size (saving a photo):\n");
  MeasureCases(cases);
  std::printf("A refused file must be refused in under 50 ms.\n");
  // Progressive photos keep coefficients between scans: each printed beside the baseline
  // photo of the same size and content (the reference, measured in the same run).
  const auto progressive420 = ProgressiveJpeg(kPhotoWidth, kPhotoHeight, false);
  const auto progressive444 = ProgressiveJpeg(kPhotoWidth, kPhotoHeight, true);
  const auto photo100 = *platform::EncodeJpeg(SyntheticPhoto(10000, 10000, 24), 90);
  const auto flat100 = ProgressiveJpeg(10000, 10000, false, true);
  const auto padded = PaddedBeforeEnd(flat100, 4'750'000 - std::min<std::size_t>(flat100.size(), 4'750'000));
  const MemoryCase photos[] = {{"6000 x 4000 jpeg (reference)", &photo},
                {"6000 x 4000 progressive jpeg, 4:2:0", &progressive420},
                {"6000 x 4000 progressive jpeg, 4:4:4", &progressive444},
                {"10000 x 10000 photo-like baseline jpeg", &photo100},
                {"100 MP progressive jpeg padded to 4.75 MB", &padded}};
  std::printf("Photos for a 1920 x 1080 monitor (slide) and at full size (saving a photo):\n");
  MeasureCases(photos);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write-photo") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(PhotoJpeg().data()), static_cast<std::streamsize>(PhotoJpeg().size()));
    return out ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--memory") == 0) return Memory();
  if (argc >= 4 && std::strcmp(argv[1], "--prepare") == 0) return Prepare(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--quality") == 0) return Quality(argv[2], argc >= 4 ? argv[3] : nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
