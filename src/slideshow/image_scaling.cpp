#include "slideshow/image_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "diagnostics/report.h"
#include "slideshow/simd_level.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PHOTOSCR_HAVE_AVX2_KERNELS 1
#endif

namespace slideshow {
namespace {

// Filter weights are fixed point with this many fraction bits: 8-bit pixels times
// 14-bit weights stay far inside 32 bits for any number of taps.
constexpr int kWeightBits = 14;
// Catmull-Rom's cubic (Keys with a = -0.5): sharp without ringing much, the usual "bicubic".
constexpr double kCubicA = -0.5;
// The cubic reaches two source pixels either side at scale 1.
constexpr double kCubicSupport = 2.0;

double Cubic(double x) {
  x = std::fabs(x);
  if (x < 1.0) return ((kCubicA + 2.0) * x - (kCubicA + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * kCubicA;
  return 0.0;
}

// For each output position the first source index and its weights, `taps` per output.
struct Taps {
  int taps = 0;
  std::vector<int> first;
  std::vector<std::int32_t> weights;  // outSize × taps, each row summing to 1 << kWeightBits
  int pairs = 0;
  std::vector<std::int32_t> pairWeights;  // outSize × pairs: taps 2k and 2k+1 as two 16-bit halves
};

Taps ComputeTaps(int inSize, int outSize) {
  const double scale = static_cast<double>(inSize) / outSize;
  const double filterScale = std::max(scale, 1.0);  // shrinking widens the kernel over every source pixel
  const double support = kCubicSupport * filterScale;
  Taps t;
  t.taps = std::min(static_cast<int>(std::ceil(support)) * 2 + 1, inSize);
  if (t.taps % 2 != 0 && t.taps < inSize) ++t.taps;  // the vector kernels take taps in pairs
  t.first.resize(outSize);
  t.weights.assign(static_cast<std::size_t>(outSize) * t.taps, 0);
  std::vector<double> w(t.taps);
  for (int i = 0; i < outSize; ++i) {
    const double centre = (i + 0.5) * scale;
    int lo = std::max(static_cast<int>(std::floor(centre - support + 0.5)), 0);
    int hi = std::min(static_cast<int>(std::floor(centre + support + 0.5)), inSize);
    if (hi - lo > t.taps) hi = lo + t.taps;
    double sum = 0.0;
    for (int k = lo; k < hi; ++k) sum += w[k - lo] = Cubic((k + 0.5 - centre) / filterScale);
    // Keep the window inside the image: slide it left at the right edge.
    const int first = std::min(lo, inSize - t.taps);
    t.first[i] = first;
    std::int32_t* out = &t.weights[static_cast<std::size_t>(i) * t.taps];
    std::int32_t total = 0;
    int largest = lo - first;
    for (int k = lo; k < hi; ++k) {
      const double v = sum != 0.0 ? w[k - lo] / sum : 0.0;
      out[k - first] = static_cast<std::int32_t>(std::lround(v * (1 << kWeightBits)));
      total += out[k - first];
      if (out[k - first] > out[largest]) largest = k - first;
    }
    out[largest] += (1 << kWeightBits) - total;  // rounding remainder, so flat areas stay exact
  }
  t.pairs = (t.taps + 1) / 2;
  t.pairWeights.resize(static_cast<std::size_t>(outSize) * t.pairs);
  for (int i = 0; i < outSize; ++i)
    for (int k = 0; k < t.pairs; ++k) {
      const std::int32_t* w = &t.weights[static_cast<std::size_t>(i) * t.taps];
      const std::uint32_t w0 = static_cast<std::uint32_t>(w[2 * k]) & 0xFFFF;
      const std::uint32_t w1 = 2 * k + 1 < t.taps ? static_cast<std::uint32_t>(w[2 * k + 1]) : 0;
      t.pairWeights[static_cast<std::size_t>(i) * t.pairs + k] = static_cast<std::int32_t>((w1 << 16) | w0);
    }
  return t;
}

inline std::uint8_t ClampToByte(std::int32_t fixed) {
  const std::int32_t v = (fixed + (1 << (kWeightBits - 1))) >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Bytes the horizontal vector kernel may read past the last pixel of the packed rows.
constexpr std::size_t kRowOverread = 32;
// Output rows of one band of the two resampling passes.
constexpr int kResampleBandRows = 32;

// Vertical pass, plain form: every output row is a weighted sum of whole source rows.
// Output rows firstRow..endRow-1 go to `out`, packed.
void ResampleRowsScalar(const platform::Bitmap& source, int rowBytes, const Taps& taps, std::uint8_t* out,
                        int firstRow, int endRow) {
  std::vector<std::int32_t> acc(rowBytes);
  for (int y = firstRow; y < endRow; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::int32_t* w = &taps.weights[static_cast<std::size_t>(y) * taps.taps];
    for (int k = 0; k < taps.taps; ++k) {
      if (w[k] == 0) continue;
      const std::uint8_t* row = source.row(taps.first[y] + k);
      const std::int32_t weight = w[k];
      std::int32_t* a = acc.data();
      for (int i = 0; i < rowBytes; ++i) a[i] += weight * row[i];
    }
    std::uint8_t* o = out + static_cast<std::size_t>(y - firstRow) * rowBytes;
    for (int i = 0; i < rowBytes; ++i) o[i] = ClampToByte(acc[i]);
  }
}

// Horizontal pass, plain form, over packed rows of `Channels`-byte pixels, into the
// target's rows from `targetRow` on.
template <int Channels>
void ResampleColumnsScalar(const std::uint8_t* in, int inWidth, int rows, const Taps& taps,
                           platform::Bitmap& target, int targetRow) {
  const int outWidth = target.width();
  const std::size_t inRowBytes = static_cast<std::size_t>(inWidth) * Channels;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = in + inRowBytes * y;
    std::uint8_t* out = target.row(targetRow + y);
    for (int x = 0; x < outWidth; ++x) {
      const std::int32_t* w = &taps.weights[static_cast<std::size_t>(x) * taps.taps];
      const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[x]) * Channels;
      std::int32_t sum[Channels] = {};
      for (int k = 0; k < taps.taps; ++k)
        for (int c = 0; c < Channels; ++c) sum[c] += w[k] * p[k * Channels + c];
      for (int c = 0; c < Channels; ++c) out[x * Channels + c] = ClampToByte(sum[c]);
    }
  }
}

#if PHOTOSCR_HAVE_AVX2_KERNELS
bool HaveAvx2() { return ActiveSimdLevel() >= SimdLevel::avx2; }

// Two source rows' 16 bytes each, weighted by a pair of taps, added to 16 32-bit sums.
__attribute__((target("avx2"))) inline void AddRowPair(const std::uint8_t* a, const std::uint8_t* b, __m256i weights,
                                                       __m256i& lo, __m256i& hi) {
  const __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
  const __m256i vb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), weights));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), weights));
}

// 16 32-bit fixed-point sums (in unpack order) rounded and saturated to 16 bytes.
__attribute__((target("avx2"))) inline __m128i PackSums(__m256i lo, __m256i hi) {
  const __m256i half = _mm256_set1_epi32(1 << (kWeightBits - 1));
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, half), kWeightBits);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, half), kWeightBits);
  const __m256i words = _mm256_packs_epi32(lo, hi);  // back in byte order within each lane
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

__attribute__((target("avx2"))) inline __m256i WeightPair(std::int32_t w0, std::int32_t w1) {
  return _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(w1) << 16) |
                                                     (static_cast<std::uint32_t>(w0) & 0xFFFF)));
}

// Vertical pass, 16 bytes of a row at a time, taps taken in pairs with pmaddwd.
__attribute__((target("avx2"))) void ResampleRowsAvx2(const platform::Bitmap& source, int rowBytes,
                                                      const Taps& taps, std::uint8_t* out, int firstRow,
                                                      int endRow) {
  for (int y = firstRow; y < endRow; ++y) {
    const std::int32_t* w = &taps.weights[static_cast<std::size_t>(y) * taps.taps];
    const int first = taps.first[y];
    std::uint8_t* o = out + static_cast<std::size_t>(y - firstRow) * rowBytes;
    int i = 0;
    for (; i + 16 <= rowBytes; i += 16) {
      __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
      int k = 0;
      for (; k + 2 <= taps.taps; k += 2)
        AddRowPair(source.row(first + k) + i, source.row(first + k + 1) + i, WeightPair(w[k], w[k + 1]), lo, hi);
      if (k < taps.taps)  // an odd tap count (a tiny image): pair the last row with itself at weight 0
        AddRowPair(source.row(first + k) + i, source.row(first + k) + i, WeightPair(w[k], 0), lo, hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), PackSums(lo, hi));
    }
    for (; i < rowBytes; ++i) {
      std::int32_t sum = 0;
      for (int k = 0; k < taps.taps; ++k) sum += w[k] * source.row(first + k)[i];
      o[i] = ClampToByte(sum);
    }
  }
}

// Horizontal pass: for each output pixel the taps go in pairs; one 8-byte load holds two
// neighbouring pixels, a shuffle pairs their channels and pmaddwd weights them.
template <int Channels>
__attribute__((target("avx2"))) void ResampleColumnsAvx2(const std::uint8_t* in, int inWidth, int rows,
                                                         const Taps& taps, platform::Bitmap& target,
                                                         int targetRow) {
  const int outWidth = target.width();
  const std::size_t inRowBytes = static_cast<std::size_t>(inWidth) * Channels;
  const __m128i pairUp = Channels == 3 ? _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1)
                                       : _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m128i half = _mm_set1_epi32(1 << (kWeightBits - 1));
  const int pairs = taps.pairs;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = in + inRowBytes * y;
    std::uint8_t* out = target.row(targetRow + y);
    for (int x = 0; x < outWidth; ++x) {
      const std::int32_t* w = &taps.pairWeights[static_cast<std::size_t>(x) * pairs];
      const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[x]) * Channels;
      __m128i sum = half;
      for (int k = 0; k < pairs; ++k) {
        const __m128i weights = _mm_set1_epi32(w[k]);
        const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * k * Channels));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(two, pairUp), weights));
      }
      sum = _mm_srai_epi32(sum, kWeightBits);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
      const std::uint32_t bgra = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
      std::memcpy(out + x * Channels, &bgra, Channels);
    }
  }
}
#endif

void ResampleRows(const platform::Bitmap& source, int rowBytes, const Taps& taps, std::uint8_t* out, int firstRow,
                  int endRow) {
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (HaveAvx2()) return ResampleRowsAvx2(source, rowBytes, taps, out, firstRow, endRow);
#endif
  ResampleRowsScalar(source, rowBytes, taps, out, firstRow, endRow);
}

template <int Channels>
void ResampleColumns(const std::uint8_t* in, int inWidth, int rows, const Taps& taps, platform::Bitmap& target,
                     int targetRow) {
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (HaveAvx2()) return ResampleColumnsAvx2<Channels>(in, inWidth, rows, taps, target, targetRow);
#endif
  ResampleColumnsScalar<Channels>(in, inWidth, rows, taps, target, targetRow);
}

void ResamplePlain(const platform::Bitmap& source, platform::Bitmap& target) {
  const int channels = source.bytesPerPixel();
  const int rowBytes = source.width() * channels;
  const Taps vertical = ComputeTaps(source.height(), target.height());
  const Taps horizontal = ComputeTaps(source.width(), target.width());
  // The vertical pass's rows go through a band at a time, so the intermediate picture
  // never exists whole (it would be as large as the source's width by the target's height).
  const int band = std::min(kResampleBandRows, target.height());
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * band + kRowOverread);
  for (int first = 0; first < target.height(); first += band) {
    const int end = std::min(first + band, target.height());
    ResampleRows(source, rowBytes, vertical, rows.data(), first, end);
    if (channels == 3)
      ResampleColumns<3>(rows.data(), source.width(), end - first, horizontal, target, first);
    else
      ResampleColumns<4>(rows.data(), source.width(), end - first, horizontal, target, first);
  }
}

platform::Bitmap Premultiplied(const platform::Bitmap& source) {
  platform::Bitmap copy = source;
  for (int y = 0; y < copy.height(); ++y) {
    std::uint8_t* p = copy.row(y);
    for (int x = 0; x < copy.width(); ++x, p += 4)
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
  }
  return copy;
}

void Unpremultiply(platform::Bitmap& bitmap) {
  for (int y = 0; y < bitmap.height(); ++y) {
    std::uint8_t* p = bitmap.row(y);
    for (int x = 0; x < bitmap.width(); ++x, p += 4) {
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c)
        p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
}

// The bitmap in another depth: 24 <-> 32 bits, the fourth byte 0 when it is new.
platform::Bitmap Converted(const platform::Bitmap& source, BitmapFormat format) {
  platform::Bitmap out(source.width(), source.height(), format.bitsPerPixel, format.alpha);
  const int inBytes = source.bytesPerPixel();
  const int outBytes = out.bytesPerPixel();
  for (int y = 0; y < source.height(); ++y) {
    const std::uint8_t* s = source.row(y);
    std::uint8_t* d = out.row(y);
    if (inBytes == outBytes) {
      std::memcpy(d, s, static_cast<std::size_t>(source.width()) * inBytes);
      continue;
    }
    for (int x = 0; x < source.width(); ++x) std::memcpy(d + x * outBytes, s + x * inBytes, 3);
  }
  return out;
}

// Steps 5 to 9 of loading a photo, once the file's bytes are in memory. The scale rule
// sees the upright size; the picture is decoded and resampled as stored and turned upright
// last, where it is smallest.
platform::Bitmap PreparePhoto(std::span<const std::uint8_t> bytes, int referenceWidth, int referenceHeight,
                              bool stretch) {
  auto header = platform::ReadImageHeader(bytes);
  if (!header) return {};
  const bool turned = SwapsSides(header->orientation);
  const int uprightWidth = turned ? header->height : header->width;
  const int uprightHeight = turned ? header->width : header->height;
  const auto size = ScaledPhotoSize(uprightWidth, uprightHeight, referenceWidth, referenceHeight, stretch);
  const BitmapFormat format = TargetFormat(header->format);
  if (size && size->width > 0 && size->height > 0) {  // a side truncated to 0 has no bitmap: unscaled
    const int width = turned ? size->height : size->width, height = turned ? size->width : size->height;
    // A large picture decodes straight to about 3/2 of the result size; the resampler
    // then gives exactly the result size, so only the time changes. Decoded first, so a
    // file the decoder refuses costs no target bitmap.
    auto image = platform::DecodeImage(bytes, std::min(width, header->width), std::min(height, header->height));
    if (!image) return {};
    platform::Bitmap target;
    try {
      target = platform::Bitmap(width, height, format.bitsPerPixel, format.alpha);
    } catch (const std::bad_alloc&) {
      target = {};  // no room for the scaled photo: show it unscaled, centred and cropped
    }
    if (!target.empty()) {
      const platform::Bitmap source = CreateBitmapFromImage(std::move(*image));
      ResampleBicubic(source, target);
      return Upright(std::move(target), header->orientation);
    }
  }
  auto image = platform::DecodeImage(bytes);
  if (!image) return {};
  return Upright(CreateBitmapFromImage(std::move(*image)), header->orientation);
}

}  // namespace

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

platform::Bitmap Upright(platform::Bitmap stored, int orientation) {
  if (orientation < 2 || orientation > 8 || stored.empty()) return stored;
  const int w = stored.width(), h = stored.height();
  const bool swap = SwapsSides(orientation);
  platform::Bitmap out(swap ? h : w, swap ? w : h, stored.bitsPerPixel(), stored.hasAlpha());
  const int bytes = stored.bytesPerPixel();
  for (int y = 0; y < out.height(); ++y) {
    std::uint8_t* d = out.row(y);
    for (int x = 0; x < out.width(); ++x, d += bytes) {
      int sx = x, sy = y;  // the stored pixel shown at (x, y)
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(d, stored.row(sy) + static_cast<std::size_t>(sx) * bytes, static_cast<std::size_t>(bytes));
    }
  }
  return out;
}

BitmapFormat TargetFormat(const platform::SourcePixelFormat& source) {
  BitmapFormat format{32, false};
  if (source.gdi && !source.indexed && source.bitsPerPixel == 24) format = {24, false};
  if (source.alpha) format = {32, true};
  return format;
}

std::optional<PixelSize> ScaledPhotoSize(int w, int h, int W, int H, bool stretch) {
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return std::nullopt;
  if (!stretch && w <= W && h <= H) return std::nullopt;
  const double s = w > h ? static_cast<double>(W) / w : static_cast<double>(H) / h;
  return PixelSize{static_cast<int>(w * s), static_cast<int>(h * s)};
}

platform::Bitmap CreateBitmapFromImage(platform::DecodedImage image) {
  const BitmapFormat format = TargetFormat(image.format);
  if (image.bitmap.empty()) return {};
  if (image.bitmap.bitsPerPixel() == format.bitsPerPixel && image.bitmap.hasAlpha() == format.alpha)
    return std::move(image.bitmap);
  return Converted(image.bitmap, format);
}

void ResampleBicubic(const platform::Bitmap& source, platform::Bitmap& target) {
  if (source.empty() || target.empty() || source.bitsPerPixel() != target.bitsPerPixel()) return;
  if (!source.hasAlpha()) {
    ResamplePlain(source, target);
    return;
  }
  ResamplePlain(Premultiplied(source), target);
  Unpremultiply(target);
}

platform::Bitmap GetImageFromBytes(std::span<const std::uint8_t> bytes, int referenceWidth, int referenceHeight,
                                   bool stretch) {
  try {
    return PreparePhoto(bytes, referenceWidth, referenceHeight, stretch);
  }
  APP_CATCH_REPORT("CSlideShow::GetImage", "")
  return {};
}

platform::Bitmap GetImage(platform::WStringView path, int referenceWidth, int referenceHeight, bool stretch) {
  try {
    auto bytes = platform::ReadImageFile(path);
    if (!bytes) return {};
    return PreparePhoto(*bytes, referenceWidth, referenceHeight, stretch);
  }
  APP_CATCH_REPORT("CSlideShow::GetImage", "")
  return {};
}

}  // namespace slideshow
