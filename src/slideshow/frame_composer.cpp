#include "slideshow/frame_composer.h"

#include "slideshow/simd_level.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Where this stays undefined, the #if tests below read it as 0 and RunOne and RunTwo use the
// scalar loops.
#define PHOTOSCR_HAVE_AVX2_KERNELS 1
#endif

namespace slideshow {
namespace {

using platform::Bitmap;

constexpr int kFrameBytesPerPixel = 4;

// Half-open rectangle in frame pixels: right and bottom are the first column and row outside it.
struct Clip {
  int left, top, right, bottom;
};

Clip WholeFrame(const Bitmap& frame) { return {0, 0, frame.width(), frame.height()}; }

// source × α/255 + destination × (1 − α/255), rounded to the nearest value.
inline std::uint8_t Blend(unsigned s, unsigned d, unsigned a) {
  // The sum peaks at 255 × 255 + 127 = 65152, which the 16-bit vector lanes can hold too. For s =
  // 200, d = 100, a = 128 it is 38427, giving 150.
  return static_cast<std::uint8_t>((s * a + d * (255 - a) + 127) / 255);
}

// Byte c of a source pixel; a 24-bit pixel's fourth byte counts as 0.
template <int Bpp>
inline unsigned SourceByte(const std::uint8_t* p, int c) {
  // The test also keeps a 24-bit read from picking up the first byte of the following pixel.
  return (Bpp == 3 && c == 3) ? 0u : p[c];
}

// Calls fn(frame pixels, source pixels, count) for each row of `source` placed at (x, y), cut to `clip`.
template <class Fn>
void ForEachPlacedRow(Bitmap& frame, const Bitmap& source, int x, int y, Clip clip, Fn fn) {
  // A picture may start left of or above the clip. With x = -10, width 100 and a clip of 0 to 50,
  // x0 is 0 and x1 is 50, and each row is read from source pixel 10 onwards.
  const int x0 = std::max(clip.left, x), x1 = std::min(clip.right, x + source.width());
  const int y0 = std::max(clip.top, y), y1 = std::min(clip.bottom, y + source.height());
  if (x0 >= x1 || y0 >= y1) return;
  for (int fy = y0; fy < y1; ++fy)
    fn(frame.row(fy) + kFrameBytesPerPixel * x0, source.row(fy - y) + (x0 - x) * source.bytesPerPixel(), x1 - x0);
}

void FillBlack(Bitmap& frame, Clip clip) {
  // A negative width would turn into a huge size_t in memset. An inverted height needs no test, as
  // the loop then does not run.
  if (clip.left >= clip.right) return;
  for (int y = clip.top; y < clip.bottom; ++y)
    std::memset(frame.row(y) + kFrameBytesPerPixel * clip.left, 0,
                static_cast<std::size_t>(clip.right - clip.left) * kFrameBytesPerPixel);
}

// The constant blend (no per-pixel alpha) of a 24- or 32-bit picture.
void BlendConstant(Bitmap& frame, const Bitmap& source, PixelPoint at, int alpha, Clip clip) {
  const int bpp = source.bytesPerPixel();
  ForEachPlacedRow(frame, source, at.x, at.y, clip, [&](std::uint8_t* d, const std::uint8_t* s, int n) {
    // All four bytes are blended, so under a 24-bit picture the frame's fourth byte fades towards
    // 0, just as in the fused kernels.
    for (int i = 0; i < n; ++i, d += 4, s += bpp)
      for (int c = 0; c < 4; ++c)
        d[c] = Blend(bpp == 3 ? SourceByte<3>(s, c) : SourceByte<4>(s, c), d[c], static_cast<unsigned>(alpha));
  });
}

// An opaque copy (the fourth byte of a 24-bit picture becomes 0).
void CopyOpaque(Bitmap& frame, const Bitmap& source, PixelPoint at) {
  const int bpp = source.bytesPerPixel();
  ForEachPlacedRow(frame, source, at.x, at.y, WholeFrame(frame), [&](std::uint8_t* d, const std::uint8_t* s, int n) {
    if (bpp == 4) {
      // Equal pixel sizes allow a plain row copy, which carries the source's fourth byte into the
      // frame as well.
      std::memcpy(d, s, static_cast<std::size_t>(n) * 4);
      return;
    }
    for (int i = 0; i < n; ++i, d += 4, s += 3) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
    }
  });
}

// The per-pixel blend: source + destination × (1 − source alpha/255), the source taken as
// premultiplied even though it is not, so bright edges saturate at 255 instead of wrapping.
void BlendPerPixelRow(std::uint8_t* d, const std::uint8_t* s, int n) {
  for (int i = 0; i < n; ++i, d += 4, s += 4) {
    const unsigned keep = 255u - s[3];
    for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(std::min(255u, s[c] + (d[c] * keep + 127) / 255));
  }
}

void BlendPerPixel(Bitmap& frame, const Bitmap& source, PixelPoint at) {
  if (source.bitsPerPixel() != 32) return;  // only pictures with an alpha channel blend this way
  ForEachPlacedRow(frame, source, at.x, at.y, WholeFrame(frame), BlendPerPixelRow);
}

using OverlayBlend = void (*)(Bitmap&, const Bitmap&, PixelPoint);

// A picture blended over the frame per pixel, where it goes.
struct PlacedOverlay {
  const Bitmap* image = nullptr;
  PixelPoint at;
};

// The hint or notices the frame shows, in the order they are drawn (the offline notice
// first); pictures without an alpha channel are left out, as BlendPerPixel skips them.
struct OverlayPlacements {
  PlacedOverlay items[2];
  int count = 0;
};

OverlayPlacements PlaceOverlays(const Bitmap& frame, const SlideState& state, const OverlayImages& overlays) {
  OverlayPlacements placed;
  auto add = [&](const Bitmap& image, PixelPoint at) {
    if (!image.empty() && image.bitsPerPixel() == 32) placed.items[placed.count++] = {&image, at};
  };
  if (state.showOfflineNotice && !overlays.offline.empty()) {
    const Bitmap& notice = overlays.offline;
    add(notice, OfflineNoticePosition(frame.width(), frame.height(), notice.width(), notice.height()));
  }
  if (state.overlaySlides > 0) {
    const Bitmap& image = !state.showSavedNotice     ? overlays.hint
                          : state.showNoFolderNotice ? overlays.noFolder
                                                     : overlays.saved;
    if (!image.empty()) add(image, OverlayPosition(frame.width(), frame.height(), image.width(), image.height()));
  }
  return placed;
}

void DrawOverlay(Bitmap& frame, const SlideState& state, const OverlayImages& overlays, OverlayBlend blend) {
  const OverlayPlacements placed = PlaceOverlays(frame, state, overlays);
  for (int k = 0; k < placed.count; ++k) blend(frame, *placed.items[k].image, placed.items[k].at);
}

// Whether any placed overlay's rectangle meets the logo's, which is drawn before them.
bool OverlaysMeetLogo(const OverlayPlacements& placed, const Bitmap& logo) {
  if (logo.empty()) return false;
  for (int k = 0; k < placed.count; ++k) {
    const PlacedOverlay& o = placed.items[k];
    if (o.at.x < kLogoLeft + logo.width() && kLogoLeft < o.at.x + o.image->width() &&
        o.at.y < kLogoTop + logo.height() && kLogoTop < o.at.y + o.image->height())
      return true;
  }
  return false;
}

// ---- the fused fade pass: black, then the old photo at its alpha, then the new one at its alpha

// Blend(v, 0, alpha) for every byte value v: a photo's bytes at a constant alpha, as a table.
struct ScaleTable {
  alignas(64) std::uint8_t bytes[256];
};

ScaleTable MakeScaleTable(unsigned alpha) {
  ScaleTable table;
  for (unsigned v = 0; v < 256; ++v) table.bytes[v] = Blend(v, 0, alpha);
  return table;
}

struct Layer {
  const Bitmap* image = nullptr;
  PixelPoint at;
  unsigned alpha = 0;
  ScaleTable scaled{};  // MakeScaleTable(alpha)
};

// One photo over black. The frame's old content is never read, so the caller need not clear it,
// and this must round exactly as the vector loops do because they hand it their first and last
// pixels.
template <int Bpp>
void ScalarOne(std::uint8_t* d, const std::uint8_t* s, int n, unsigned a) {
  for (int i = 0; i < n; ++i, d += 4, s += Bpp)
    for (int c = 0; c < 4; ++c) d[c] = Blend(SourceByte<Bpp>(s, c), 0, a);
}

// Both blends for one pixel, with the first result rounded to a byte before the second uses it.
// Merging them into one formula would round once and differ from the step-by-step frame.
template <int OldBpp, int NewBpp>
void ScalarTwo(std::uint8_t* d, const std::uint8_t* o, unsigned ao, const std::uint8_t* s, unsigned an, int n) {
  for (int i = 0; i < n; ++i, d += 4, o += OldBpp, s += NewBpp)
    for (int c = 0; c < 4; ++c) d[c] = Blend(SourceByte<NewBpp>(s, c), Blend(SourceByte<OldBpp>(o, c), 0, ao), an);
}

#if PHOTOSCR_HAVE_AVX2_KERNELS
// Pixels a vector step handles, and the bytes a 24-bit load reads beyond those pixels.
constexpr int kVectorPixels = 8;
constexpr int kOverreadBytes24 = 4;

// Eight pixels as BGRA bytes; a 24-bit source reads 4 bytes past them (the caller keeps that inside the bitmap).
template <int Bpp>
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint8_t* p) {
  if constexpr (Bpp == 4) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  } else {
    // The byte shuffle cannot move data between 128-bit halves, so each half is loaded with its
    // own four pixels: bytes 0 to 11 and 12 to 23. The second load runs to byte 27, hence the 4
    // bytes read beyond the eight pixels.
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    // An index of -1 makes the shuffle write 0, which supplies the missing fourth byte just as
    // SourceByte does.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(both, spread);
  }
}

// Stores 8 frame pixels: streaming (past the caches) into the frame, plainly into a row
// buffer that is read again at once.
__attribute__((target("avx2"))) inline void Put256(bool stream, std::uint8_t* d, __m256i v) {
  if (stream)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
  else
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), v);
}

// Exact (v + 127) / 255 style rounding is done by the caller; this is floor(v / 255) for any 16-bit v.
__attribute__((target("avx2"))) inline __m256i Div255(__m256i v) {
  // Multiplies by 32897 and shifts right by 23 in total: 16 through the high-half multiply and 7
  // here. For v = 509 the high half is 255 and the result 1; for v = 510 it is 256 and the result
  // 2. The multiply must be the unsigned one, since both the constant and v can exceed 32767.
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Pixels of an n-pixel run starting at p that a vector loop may read without leaving the bitmap.
template <int Bpp>
int VectorSafePixels(const std::uint8_t* p, const std::uint8_t* end, int n) {
  if constexpr (Bpp == 4) return n;
  // With 28 bytes left, (28 - 4) / 3 = 8 pixels allow one full step; with 27 bytes the answer is 7
  // and the scalar tail takes over. The 16-pixel load also reads 4 bytes too many, so the same
  // figure serves both widths.
  const std::ptrdiff_t room = (end - p - kOverreadBytes24) / 3;
  return static_cast<int>(std::clamp<std::ptrdiff_t>(room, 0, n));
}

// Pixels before the frame pointer reaches the 32-byte alignment that streaming stores need.
// The frame is written with streaming stores: it is far larger than the caches and is
// not read again before the windows paint it, so the stores skip reading it first.
inline int HeadPixels(const std::uint8_t* d, int n) {
  const auto misalignment = reinterpret_cast<std::uintptr_t>(d) & 31;
  // An address 12 bytes past a boundary needs (32 - 12) / 4 = 5 pixels; the outer mask turns 32
  // into 0 when it is already aligned. Whole pixels can reach the boundary only if the address is
  // a multiple of 4.
  return std::min(n, static_cast<int>(((32 - misalignment) & 31) / kFrameBytesPerPixel));
}

// Pixels before the frame pointer reaches the 64-byte alignment of the wide kernels.
inline int WideHeadPixels(const std::uint8_t* d, int n) {
  const auto misalignment = reinterpret_cast<std::uintptr_t>(d) & 63;
  // The 64-byte counterpart: 40 bytes past a boundary gives 24 / 4 = 6 pixels.
  return std::min(n, static_cast<int>(((64 - misalignment) & 63) / kFrameBytesPerPixel));
}

template <int Bpp>
__attribute__((target("avx2"))) void Avx2One(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* sEnd, int n,
                                             unsigned a, bool stream) {
  const int safe = VectorSafePixels<Bpp>(s, sEnd, n);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i va = _mm256_set1_epi16(static_cast<short>(a));
  const __m256i half = _mm256_set1_epi16(127);
  const int i0 = HeadPixels(d, safe);
  ScalarOne<Bpp>(d, s, i0, a);
  int i = i0;
  for (; i + kVectorPixels <= safe; i += kVectorPixels) {
    const __m256i px = Load8<Bpp>(s + i * Bpp);
    __m256i lo = _mm256_unpacklo_epi8(px, zero), hi = _mm256_unpackhi_epi8(px, zero);
    lo = Div255(_mm256_add_epi16(_mm256_mullo_epi16(lo, va), half));
    hi = Div255(_mm256_add_epi16(_mm256_mullo_epi16(hi, va), half));
    Put256(stream, d + 4 * i, _mm256_packus_epi16(lo, hi));
  }
  ScalarOne<Bpp>(d + 4 * i, s + i * Bpp, n - i, a);
}

template <int OldBpp, int NewBpp>
__attribute__((target("avx2"))) void Avx2Two(std::uint8_t* d, const std::uint8_t* o, const std::uint8_t* oEnd,
                                             unsigned ao, const std::uint8_t* s, const std::uint8_t* sEnd,
                                             unsigned an, int n, bool stream) {
  const int safe = std::min(VectorSafePixels<OldBpp>(o, oEnd, n), VectorSafePixels<NewBpp>(s, sEnd, n));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vao = _mm256_set1_epi16(static_cast<short>(ao));
  const __m256i van = _mm256_set1_epi16(static_cast<short>(an));
  const __m256i vkeep = _mm256_set1_epi16(static_cast<short>(255 - an));
  const __m256i half = _mm256_set1_epi16(127);
  const int i0 = HeadPixels(d, safe);
  ScalarTwo<OldBpp, NewBpp>(d, o, ao, s, an, i0);
  int i = i0;
  for (; i + kVectorPixels <= safe; i += kVectorPixels) {
    const __m256i op = Load8<OldBpp>(o + i * OldBpp);
    const __m256i np = Load8<NewBpp>(s + i * NewBpp);
    // All sums stay below 65536: 255 × 255 + 127.
    __m256i olo = Div255(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(op, zero), vao), half));
    __m256i ohi = Div255(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(op, zero), vao), half));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(np, zero), van),
                                  _mm256_add_epi16(_mm256_mullo_epi16(olo, vkeep), half));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(np, zero), van),
                                  _mm256_add_epi16(_mm256_mullo_epi16(ohi, vkeep), half));
    Put256(stream, d + 4 * i, _mm256_packus_epi16(Div255(lo), Div255(hi)));
  }
  ScalarTwo<OldBpp, NewBpp>(d + 4 * i, o + i * OldBpp, ao, s + i * NewBpp, an, n - i);
}

// The same two kernels 16 pixels at a time on CPUs with AVX-512BW. The arithmetic is
// that of the AVX2 kernels; the intrinsics differ per instruction set (and each function
// needs its own target), so each width is written out.
constexpr int kWidePixels = 16;

template <int Bpp>
__attribute__((target("avx512bw"))) inline __m512i Load16(const std::uint8_t* p) {
  if constexpr (Bpp == 4) {
    return _mm512_loadu_si512(p);
  } else {
    // Four 16-byte loads, 12 bytes apart, put four pixels in each 128-bit lane. The last one ends
    // at byte 52 while sixteen pixels take 48, so the overread is again 4 bytes.
    __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 2);
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 36)), 3);
    // The 64-byte alignment is required by the aligned load below.
    alignas(64) static constexpr std::int8_t kSpread[64] = {
        0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
        0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};
    return _mm512_shuffle_epi8(v, _mm512_load_si512(kSpread));
  }
}

__attribute__((target("avx512bw"))) inline void Put512(bool stream, std::uint8_t* d, __m512i v) {
  if (stream)
    _mm512_stream_si512(reinterpret_cast<__m512i*>(d), v);
  else
    _mm512_store_si512(reinterpret_cast<__m512i*>(d), v);
}

// Same multiply and shift as Div255, on 32 values at once; the two must stay in step.
__attribute__((target("avx512bw"))) inline __m512i Div255Wide(__m512i v) {
  return _mm512_srli_epi16(_mm512_mulhi_epu16(v, _mm512_set1_epi16(static_cast<short>(0x8081))), 7);
}

template <int Bpp>
__attribute__((target("avx512bw"))) void Avx512One(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* sEnd,
                                                   int n, unsigned a, bool stream) {
  const int safe = VectorSafePixels<Bpp>(s, sEnd, n);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i va = _mm512_set1_epi16(static_cast<short>(a));
  const __m512i half = _mm512_set1_epi16(127);
  const int i0 = WideHeadPixels(d, safe);
  ScalarOne<Bpp>(d, s, i0, a);
  int i = i0;
  for (; i + kWidePixels <= safe; i += kWidePixels) {
    const __m512i px = Load16<Bpp>(s + i * Bpp);
    __m512i lo = _mm512_unpacklo_epi8(px, zero), hi = _mm512_unpackhi_epi8(px, zero);
    lo = Div255Wide(_mm512_add_epi16(_mm512_mullo_epi16(lo, va), half));
    hi = Div255Wide(_mm512_add_epi16(_mm512_mullo_epi16(hi, va), half));
    Put512(stream, d + 4 * i, _mm512_packus_epi16(lo, hi));
  }
  ScalarOne<Bpp>(d + 4 * i, s + i * Bpp, n - i, a);
}

template <int OldBpp, int NewBpp>
__attribute__((target("avx512bw"))) void Avx512Two(std::uint8_t* d, const std::uint8_t* o, const std::uint8_t* oEnd,
                                                   unsigned ao, const std::uint8_t* s, const std::uint8_t* sEnd,
                                                   unsigned an, int n, bool stream) {
  const int safe = std::min(VectorSafePixels<OldBpp>(o, oEnd, n), VectorSafePixels<NewBpp>(s, sEnd, n));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i vao = _mm512_set1_epi16(static_cast<short>(ao));
  const __m512i van = _mm512_set1_epi16(static_cast<short>(an));
  const __m512i vkeep = _mm512_set1_epi16(static_cast<short>(255 - an));
  const __m512i half = _mm512_set1_epi16(127);
  const int i0 = WideHeadPixels(d, safe);
  ScalarTwo<OldBpp, NewBpp>(d, o, ao, s, an, i0);
  int i = i0;
  for (; i + kWidePixels <= safe; i += kWidePixels) {
    const __m512i op = Load16<OldBpp>(o + i * OldBpp);
    const __m512i np = Load16<NewBpp>(s + i * NewBpp);
    __m512i olo = Div255Wide(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(op, zero), vao), half));
    __m512i ohi = Div255Wide(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(op, zero), vao), half));
    __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(np, zero), van),
                                  _mm512_add_epi16(_mm512_mullo_epi16(olo, vkeep), half));
    __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(np, zero), van),
                                  _mm512_add_epi16(_mm512_mullo_epi16(ohi, vkeep), half));
    Put512(stream, d + 4 * i, _mm512_packus_epi16(Div255Wide(lo), Div255Wide(hi)));
  }
  ScalarTwo<OldBpp, NewBpp>(d + 4 * i, o + i * OldBpp, ao, s + i * NewBpp, an, n - i);
}

// ---- the table kernels (AVX-512 with VBMI's byte permutes)
// A photo's byte at a constant alpha is one of 256 values per frame: the kernels look 64
// of them up at once in the layer's ScaleTable (two two-register permutes and a blend on
// the top bit) instead of multiplying; one permute spreads 24-bit pixels to 32 bits, or
// pairs each new byte with its old one for one multiply-add per pair. (Masked loads of
// exactly 48 bytes would read nothing past the pixels, but they halve the speed once the
// photos come from memory rather than the caches; plain loads are kept inside the bitmap
// instead.) Loads and stores go in 256-bit halves: with whole 512-bit ones the kernel ran
// at 1.5x a streaming store of the same bytes on 3840 x 2160 frames, with halves at 1.15x.

// A byte permute that fills 64 bytes from one register, with the bytes it leaves 0.
struct ByteSpread {
  alignas(64) std::int8_t index[64];
  std::uint64_t keep;  // bit b set: byte b comes from index[b]; clear: byte b is 0
};

// Where byte `channel` of pixel `pixel` lies in the register LoadWide16 fills.
constexpr int LoadedByte(int bpp, int pixel, int channel) {
  return bpp == 4 ? 4 * pixel + channel : (pixel < 8 ? 3 * pixel : 32 + 3 * (pixel - 8)) + channel;
}

// 16 source pixels of Bpp bytes as 32-bit frame pixels (a 24-bit pixel's fourth byte 0).
constexpr ByteSpread SpreadToPixels(int bpp) {
  ByteSpread spread{};
  for (int b = 0; b < 64; ++b) {
    const int pixel = b / 4, channel = b % 4;
    const bool zero = bpp == 3 && channel == 3;
    spread.index[b] = static_cast<std::int8_t>(zero ? 0 : LoadedByte(bpp, pixel, channel));
    if (!zero) spread.keep |= std::uint64_t{1} << b;
  }
  return spread;
}

// Pixels of an n-pixel run from p that 64-byte loads of 16 pixels may take without leaving the bitmap.
template <int Bpp>
int WideSafePixels(const std::uint8_t* p, const std::uint8_t* end, int n) {
  if constexpr (Bpp == 4) return n;
  const std::ptrdiff_t room = (end - p - 16) / 3;
  return static_cast<int>(std::clamp<std::ptrdiff_t>(room, 0, n));
}

#define PHOTOSCR_VBMI __attribute__((target("avx512bw,avx512vbmi")))

PHOTOSCR_VBMI inline __m512i Spread(const ByteSpread& spread, __m512i v) {
  return _mm512_maskz_permutexvar_epi8(spread.keep, _mm512_load_si512(spread.index), v);
}

struct TableRegisters {
  __m512i quarter[4];
};

PHOTOSCR_VBMI inline TableRegisters LoadTable(const ScaleTable& table) {
  TableRegisters t;
  for (int k = 0; k < 4; ++k) t.quarter[k] = _mm512_load_si512(table.bytes + 64 * k);
  return t;
}

PHOTOSCR_VBMI inline __m512i LookUp(const TableRegisters& t, __m512i v) {
  const __m512i low = _mm512_permutex2var_epi8(t.quarter[0], v, t.quarter[1]);
  const __m512i high = _mm512_permutex2var_epi8(t.quarter[2], v, t.quarter[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// 16 pixels: 64 bytes of 32-bit ones; 24-bit ones as two 256-bit loads, pixels 8 to 15
// from byte 32 on (LoadedByte). (The masked forms of insert and extract: the plain ones
// start from an undefined register that GCC 12 warns about.)
template <int Bpp>
PHOTOSCR_VBMI inline __m512i LoadWide16(const std::uint8_t* p) {
  if constexpr (Bpp == 4) return _mm512_loadu_si512(p);
  const __m512i low = _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 0);
  return _mm512_maskz_inserti64x4(0xFF, low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24)), 1);
}

// Put512 as two 256-bit stores.
PHOTOSCR_VBMI inline void PutHalves(bool stream, std::uint8_t* d, __m512i v) {
  Put256(stream, d, _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
  Put256(stream, d + 32, _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
}

// ScalarOne through the table.
template <int Bpp>
void TableOne(std::uint8_t* d, const std::uint8_t* s, const ScaleTable& table, int n) {
  for (int i = 0; i < n; ++i, d += 4, s += Bpp)
    for (int c = 0; c < 4; ++c) d[c] = table.bytes[SourceByte<Bpp>(s, c)];
}

template <int Bpp>
PHOTOSCR_VBMI void VbmiOne(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* sEnd, const ScaleTable& table,
                           int n, bool stream) {
  static constexpr ByteSpread kPixels = SpreadToPixels(Bpp);
  const int safe = WideSafePixels<Bpp>(s, sEnd, n);
  const TableRegisters t = LoadTable(table);
  const int i0 = WideHeadPixels(d, safe);
  TableOne<Bpp>(d, s, table, i0);
  int i = i0;
  for (; i + kWidePixels <= safe; i += kWidePixels) {
    __m512i v = LookUp(t, LoadWide16<Bpp>(s + i * Bpp));
    if constexpr (Bpp == 3) v = Spread(kPixels, v);
    PutHalves(stream, d + 4 * i, v);
  }
  TableOne<Bpp>(d + 4 * i, s + i * Bpp, table, n - i);
}

// The pairs (new byte, old byte at its alpha) of one channel as signed bytes (value − 128),
// for _mm512_maddubs_epi16 against (alpha, 255 − alpha): half `half` of 16 pixels, in
// the order _mm512_packus_epi16 of the two halves puts back. A 24-bit pixel's fourth
// byte pairs two zeros.
constexpr ByteSpread PairChannels(int newBpp, int oldBpp, int half) {
  ByteSpread spread{};
  for (int b = 0; b < 64; b += 2) {
    const int word = b / 2, lane = word / 8, inLane = word % 8;
    const int pixel = 4 * lane + 2 * half + inLane / 4, channel = inLane % 4;
    if (newBpp == 4 || channel < 3) {
      spread.index[b] = static_cast<std::int8_t>(LoadedByte(newBpp, pixel, channel));
      spread.keep |= std::uint64_t{1} << b;
    }
    if (oldBpp == 4 || channel < 3) {
      spread.index[b + 1] = static_cast<std::int8_t>(64 + LoadedByte(oldBpp, pixel, channel));
      spread.keep |= std::uint64_t{1} << (b + 1);
    }
  }
  return spread;
}

template <int OldBpp, int NewBpp>
PHOTOSCR_VBMI void VbmiTwo(std::uint8_t* d, const std::uint8_t* o, const std::uint8_t* oEnd, const ScaleTable& oldTable,
                           unsigned ao, const std::uint8_t* s, const std::uint8_t* sEnd, unsigned an, int n,
                           bool stream) {
  static constexpr ByteSpread kLo = PairChannels(NewBpp, OldBpp, 0), kHi = PairChannels(NewBpp, OldBpp, 1);
  const int safe = std::min(WideSafePixels<OldBpp>(o, oEnd, n), WideSafePixels<NewBpp>(s, sEnd, n));
  const TableRegisters t = LoadTable(oldTable);
  const __m512i weights = _mm512_set1_epi16(static_cast<short>(an | (255 - an) << 8));
  const __m512i sign = _mm512_set1_epi8(-128);
  // n·a + o·(255 − a) + 127 from the signed sum, which is 128 · 255 less.
  const __m512i bias = _mm512_set1_epi16(static_cast<short>(128 * 255 + 127));
  const __m512i loIndex = _mm512_load_si512(kLo.index), hiIndex = _mm512_load_si512(kHi.index);
  const int i0 = WideHeadPixels(d, safe);
  ScalarTwo<OldBpp, NewBpp>(d, o, ao, s, an, i0);
  int i = i0;
  for (; i + kWidePixels <= safe; i += kWidePixels) {
    const __m512i op = LookUp(t, LoadWide16<OldBpp>(o + i * OldBpp));  // the old photo at its alpha
    const __m512i np = LoadWide16<NewBpp>(s + i * NewBpp);
    const __m512i loPairs = _mm512_xor_si512(_mm512_maskz_permutex2var_epi8(kLo.keep, np, loIndex, op), sign);
    const __m512i hiPairs = _mm512_xor_si512(_mm512_maskz_permutex2var_epi8(kHi.keep, np, hiIndex, op), sign);
    const __m512i lo = _mm512_add_epi16(_mm512_maddubs_epi16(weights, loPairs), bias);
    const __m512i hi = _mm512_add_epi16(_mm512_maddubs_epi16(weights, hiPairs), bias);
    PutHalves(stream, d + 4 * i, _mm512_packus_epi16(Div255Wide(lo), Div255Wide(hi)));
  }
  ScalarTwo<OldBpp, NewBpp>(d + 4 * i, o + i * OldBpp, ao, s + i * NewBpp, an, n - i);
}

bool HaveVbmi() { return ActiveSimdLevel() >= SimdLevel::avx512vbmi; }

// Compares by rank, so a level of avx512 passes HaveAvx2 as well. RunOne and RunTwo therefore have
// to ask for the wider kernel first.
bool HaveAvx512() { return ActiveSimdLevel() >= SimdLevel::avx512; }

bool HaveAvx2() { return ActiveSimdLevel() >= SimdLevel::avx2; }

// Makes the streaming stores visible before anything else reads the frame.
__attribute__((target("avx2"))) void FinishStreaming() { _mm_sfence(); }

// n pixels copied with streaming stores once the target is 32-byte aligned.
__attribute__((target("avx2"))) void Avx2StreamCopy(std::uint8_t* d, const std::uint8_t* s, int n) {
  const int head = HeadPixels(d, n);
  std::memcpy(d, s, static_cast<std::size_t>(head) * kFrameBytesPerPixel);
  int i = head;
  for (; i + kVectorPixels <= n; i += kVectorPixels)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i)));
  std::memcpy(d + 4 * i, s + 4 * i, static_cast<std::size_t>(n - i) * kFrameBytesPerPixel);
}

// BlendPerPixel's arithmetic eight pixels at a time. Eight pixels that are all fully
// transparent and black leave the frame as it is and are skipped; the rest blend as
// min(255, s + (d × (255 − a) + 127) / 255), the sum saturating per byte.
__attribute__((target("avx2"))) void Avx2BlendPerPixelRow(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi16(127);
  const __m256i ones = _mm256_set1_epi8(-1);
  const __m256i alphas = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,  //
                                          3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  int i = 0;
  for (; i + kVectorPixels <= n; i += kVectorPixels, d += 32, s += 32) {
    const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if (_mm256_testz_si256(sp, sp)) continue;
    const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i keep = _mm256_xor_si256(_mm256_shuffle_epi8(sp, alphas), ones);  // 255 - alpha per byte
    const __m256i lo = Div255(_mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_unpacklo_epi8(dp, zero), _mm256_unpacklo_epi8(keep, zero)), half));
    const __m256i hi = Div255(_mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_unpackhi_epi8(dp, zero), _mm256_unpackhi_epi8(keep, zero)), half));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_adds_epu8(sp, _mm256_packus_epi16(lo, hi)));
  }
  BlendPerPixelRow(d, s, n - i);
}

// The same sixteen pixels at a time.
__attribute__((target("avx512bw"))) void Avx512BlendPerPixelRow(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i half = _mm512_set1_epi16(127);
  const __m512i ones = _mm512_set1_epi8(-1);
  alignas(64) static constexpr std::int8_t kAlphas[64] = {
      3,  3,  3,  3,  7,  7,  7,  7,  11, 11, 11, 11, 15, 15, 15, 15, 3,  3,  3,  3,  7,  7,
      7,  7,  11, 11, 11, 11, 15, 15, 15, 15, 3,  3,  3,  3,  7,  7,  7,  7,  11, 11, 11, 11,
      15, 15, 15, 15, 3,  3,  3,  3,  7,  7,  7,  7,  11, 11, 11, 11, 15, 15, 15, 15};
  const __m512i alphas = _mm512_load_si512(kAlphas);
  int i = 0;
  for (; i + kWidePixels <= n; i += kWidePixels, d += 64, s += 64) {
    const __m512i sp = _mm512_loadu_si512(s);
    if (_mm512_test_epi8_mask(sp, sp) == 0) continue;
    const __m512i dp = _mm512_loadu_si512(d);
    const __m512i keep = _mm512_xor_si512(_mm512_shuffle_epi8(sp, alphas), ones);  // 255 - alpha per byte
    const __m512i lo = Div255Wide(_mm512_add_epi16(
        _mm512_mullo_epi16(_mm512_unpacklo_epi8(dp, zero), _mm512_unpacklo_epi8(keep, zero)), half));
    const __m512i hi = Div255Wide(_mm512_add_epi16(
        _mm512_mullo_epi16(_mm512_unpackhi_epi8(dp, zero), _mm512_unpackhi_epi8(keep, zero)), half));
    _mm512_storeu_si512(d, _mm512_adds_epu8(sp, _mm512_packus_epi16(lo, hi)));
  }
  Avx2BlendPerPixelRow(d, s, n - i);
}
#endif

// BlendPerPixel as the fade and finished frames draw it: vector rows where the CPU has them.
void BlendPerPixelFast(Bitmap& frame, const Bitmap& source, PixelPoint at) {
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (source.bitsPerPixel() == 32 && HaveAvx2()) {
    ForEachPlacedRow(frame, source, at.x, at.y, WholeFrame(frame),
                     HaveAvx512() ? Avx512BlendPerPixelRow : Avx2BlendPerPixelRow);
    return;
  }
#endif
  BlendPerPixel(frame, source, at);
}

// One past the last byte of the whole bitmap, not of a row. A load may spill into a neighbouring
// row harmlessly, so only runs close to the end of the storage lose vector steps.
const std::uint8_t* BitmapEnd(const Bitmap& b) { return b.bytes().data() + b.bytes().size(); }

template <int Bpp>
void RunOne(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* sEnd, int n, const Layer& layer, bool stream) {
  const unsigned a = layer.alpha;
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (HaveVbmi()) return VbmiOne<Bpp>(d, s, sEnd, layer.scaled, n, stream);
  if (HaveAvx512()) return Avx512One<Bpp>(d, s, sEnd, n, a, stream);
  if (HaveAvx2()) return Avx2One<Bpp>(d, s, sEnd, n, a, stream);
#endif
  (void)sEnd, (void)stream;
  ScalarOne<Bpp>(d, s, n, a);
}

template <int OldBpp, int NewBpp>
void RunTwo(std::uint8_t* d, const std::uint8_t* o, const std::uint8_t* oEnd, const Layer& old, const std::uint8_t* s,
            const std::uint8_t* sEnd, unsigned an, int n, bool stream) {
  const unsigned ao = old.alpha;
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (HaveVbmi()) return VbmiTwo<OldBpp, NewBpp>(d, o, oEnd, old.scaled, ao, s, sEnd, an, n, stream);
  if (HaveAvx512()) return Avx512Two<OldBpp, NewBpp>(d, o, oEnd, ao, s, sEnd, an, n, stream);
  if (HaveAvx2()) return Avx2Two<OldBpp, NewBpp>(d, o, oEnd, ao, s, sEnd, an, n, stream);
#endif
  (void)oEnd, (void)sEnd, (void)stream;
  ScalarTwo<OldBpp, NewBpp>(d, o, ao, s, an, n);
}

void One(std::uint8_t* d, const Layer& layer, int frameX, int frameY, int n, bool stream) {
  const Bitmap& b = *layer.image;
  const std::uint8_t* s = b.row(frameY - layer.at.y) + (frameX - layer.at.x) * b.bytesPerPixel();
  if (b.bytesPerPixel() == 3)
    RunOne<3>(d, s, BitmapEnd(b), n, layer, stream);
  else
    RunOne<4>(d, s, BitmapEnd(b), n, layer, stream);
}

void Two(std::uint8_t* d, const Layer& old, const Layer& incoming, int frameX, int frameY, int n, bool stream) {
  const Bitmap& ob = *old.image;
  const Bitmap& nb = *incoming.image;
  const std::uint8_t* o = ob.row(frameY - old.at.y) + (frameX - old.at.x) * ob.bytesPerPixel();
  const std::uint8_t* s = nb.row(frameY - incoming.at.y) + (frameX - incoming.at.x) * nb.bytesPerPixel();
  const int kind = (ob.bytesPerPixel() == 4 ? 2 : 0) | (nb.bytesPerPixel() == 4 ? 1 : 0);
  switch (kind) {
    case 0: return RunTwo<3, 3>(d, o, BitmapEnd(ob), old, s, BitmapEnd(nb), incoming.alpha, n, stream);
    case 1: return RunTwo<3, 4>(d, o, BitmapEnd(ob), old, s, BitmapEnd(nb), incoming.alpha, n, stream);
    case 2: return RunTwo<4, 3>(d, o, BitmapEnd(ob), old, s, BitmapEnd(nb), incoming.alpha, n, stream);
    default: return RunTwo<4, 4>(d, o, BitmapEnd(ob), old, s, BitmapEnd(nb), incoming.alpha, n, stream);
  }
}

// Columns [first, last) of frame row y that a layer covers (empty when it misses the row).
void LayerSpan(const Layer* layer, int y, Clip clip, int& first, int& last) {
  // An empty span is parked at the clip's left edge, so its two cuts in FusedFadePass coincide
  // with an existing one and add no segment.
  first = last = clip.left;
  if (!layer || y < layer->at.y || y >= layer->at.y + layer->image->height()) return;
  first = std::max(clip.left, layer->at.x);
  last = std::min(clip.right, layer->at.x + layer->image->width());
  if (first >= last) first = last = clip.left;
}

// Copies n frame pixels from a row buffer into the frame, with streaming stores where the CPU has them.
void CopyToFrame(std::uint8_t* d, const std::uint8_t* s, int n) {
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (HaveAvx2()) return Avx2StreamCopy(d, s, n);
#endif
  std::memcpy(d, s, static_cast<std::size_t>(n) * kFrameBytesPerPixel);
}

// BlendPerPixel's row as the fast frames draw it.
void BlendOverlayRow(std::uint8_t* d, const std::uint8_t* s, int n) {
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (HaveAvx512()) return Avx512BlendPerPixelRow(d, s, n);
  if (HaveAvx2()) return Avx2BlendPerPixelRow(d, s, n);
#endif
  BlendPerPixelRow(d, s, n);
}

// One pass over the frame that writes each pixel once: 0 where no photo is, one blend
// onto black where one photo is, both blends where they overlap. Where `placed` overlays
// cover a row, that part of the row is composed into a small buffer that stays in the
// cache, the overlays are blended there in their order, and the result goes to the frame
// with the rest: the frame is still written once and never read back.
void FusedFadePass(Bitmap& frame, const Layer* old, const Layer* incoming, const OverlayPlacements& placed) {
  const Clip clip = WholeFrame(frame);
  // The buffer's part of a row starts and ends where whole 64-byte blocks of the frame
  // do, and lies at the same place in a 64-byte block as in the frame, so the kernels
  // on both sides of a cut run their vector steps from the first pixel to the last.
  constexpr int kBlockPixels = 64 / kFrameBytesPerPixel;
  std::vector<std::uint8_t> storage;
  std::uint8_t* buffer = nullptr;
  if (placed.count > 0) {
    storage.resize(static_cast<std::size_t>(clip.right - clip.left + 2 * kBlockPixels) * kFrameBytesPerPixel + 64);
    buffer = storage.data() + ((64 - (reinterpret_cast<std::uintptr_t>(storage.data()) & 63)) & 63);
  }
  for (int y = 0; y < frame.height(); ++y) {
    int of, ol, nf, nl;
    LayerSpan(old, y, clip, of, ol);
    LayerSpan(incoming, y, clip, nf, nl);
    // The columns the overlays cover on this row (empty at clip.left when none does).
    int vf = clip.right, vl = clip.left;
    for (int k = 0; k < placed.count; ++k) {
      const PlacedOverlay& o = placed.items[k];
      if (y < o.at.y || y >= o.at.y + o.image->height()) continue;
      const int first = std::max(clip.left, o.at.x), last = std::min(clip.right, o.at.x + o.image->width());
      if (first < last) vf = std::min(vf, first), vl = std::max(vl, last);
    }
    const bool overlaid = vf < vl;
    std::uint8_t* row = frame.row(y);
    std::uint8_t* part = nullptr;  // where column vf lies in the buffer
    if (overlaid) {
      const int phase = static_cast<int>(reinterpret_cast<std::uintptr_t>(row) & 63) / kFrameBytesPerPixel;
      vf = std::max(clip.left, vf - (phase + vf) % kBlockPixels);
      vl = std::min(clip.right, vl + (kBlockPixels - (phase + vl) % kBlockPixels) % kBlockPixels);
      part = buffer + kFrameBytesPerPixel * ((phase + vf) % kBlockPixels);
    } else {
      vf = vl = clip.left;
    }
    int cuts[8] = {clip.left, of, ol, nf, nl, vf, vl, clip.right};
    std::sort(std::begin(cuts), std::end(cuts));
    for (int k = 0; k + 1 < 8; ++k) {
      const int a = cuts[k], b = cuts[k + 1];
      if (a >= b) continue;
      const bool inOld = a >= of && b <= ol && of < ol;
      const bool inNew = a >= nf && b <= nl && nf < nl;
      const bool inBuffer = overlaid && a >= vf && b <= vl;
      std::uint8_t* d = inBuffer ? part + kFrameBytesPerPixel * (a - vf) : row + kFrameBytesPerPixel * a;
      if (inOld && inNew)
        Two(d, *old, *incoming, a, y, b - a, !inBuffer);
      else if (inOld)
        One(d, *old, a, y, b - a, !inBuffer);
      else if (inNew)
        One(d, *incoming, a, y, b - a, !inBuffer);
      else
        std::memset(d, 0, static_cast<std::size_t>(b - a) * kFrameBytesPerPixel);
    }
    if (!overlaid) continue;
    for (int k = 0; k < placed.count; ++k) {
      const PlacedOverlay& o = placed.items[k];
      if (y < o.at.y || y >= o.at.y + o.image->height()) continue;
      const int first = std::max(clip.left, o.at.x), last = std::min(clip.right, o.at.x + o.image->width());
      if (first >= last) continue;
      BlendOverlayRow(part + kFrameBytesPerPixel * (first - vf),
                      o.image->row(y - o.at.y) + kFrameBytesPerPixel * (first - o.at.x), last - first);
    }
    CopyToFrame(row + kFrameBytesPerPixel * vf, part, vl - vf);
  }
#if PHOTOSCR_HAVE_AVX2_KERNELS
  if (HaveAvx2()) FinishStreaming();
#endif
}

// Strength the logo is drawn with, or -1 when this mode skips it.
int LogoStrength(const SlideState& state, int strength, LogoMode mode) {
  // Phase 0 hides the finished and incoming logo, and phase 1 hides the outgoing one. With a
  // logoCount above 0 the incoming logo is at full strength from the start and the outgoing one
  // gets 0, which DrawLogo blends without changing a byte.
  switch (mode) {
    case LogoMode::finished:
      return state.logoPhase == 0 ? -1 : 255;
    case LogoMode::incoming:
      return state.logoPhase == 0 ? -1 : (state.logoCount > 0 ? 255 : strength);
    case LogoMode::outgoing:
      return state.logoPhase == 1 ? -1 : (state.logoCount > 0 ? 0 : strength);
  }
  return -1;
}

// The fade's photos as layers: the old one only above alpha 0, neither when it is the placeholder.
struct FadeLayers {
  // ComposeFrame passes pointers to these two layers into the fused pass, so the struct must stay
  // alive during it. A layer is meaningful only when its flag is set.
  Layer old, incoming;
  bool hasOld = false, hasNew = false;
  int oldAlpha = 0;
};

FadeLayers MakeFadeLayers(const Bitmap& frame, const MonitorSlot& slot, int alpha) {
  FadeLayers f;
  f.oldAlpha = OldPhotoAlpha(alpha);
  const int W = frame.width(), H = frame.height();
  if (f.oldAlpha > 0 && slot.oldWidth > 1 && slot.oldImage && !slot.oldImage->empty()) {
    f.hasOld = true;
    f.old = {slot.oldImage, CentredPosition(W, H, slot.oldWidth, slot.oldHeight), static_cast<unsigned>(f.oldAlpha)};
    f.old.scaled = MakeScaleTable(f.old.alpha);
  }
  if (slot.newWidth > 1 && slot.newImage && !slot.newImage->empty()) {
    f.hasNew = true;
    f.incoming = {slot.newImage, CentredPosition(W, H, slot.newWidth, slot.newHeight), static_cast<unsigned>(alpha)};
    f.incoming.scaled = MakeScaleTable(f.incoming.alpha);
  }
  return f;
}

void ComposeFinished(Bitmap& frame, const SlideState& state, const MonitorSlot& slot, const OverlayImages& overlays,
                     OverlayBlend blend) {
  FillBlack(frame, WholeFrame(frame));
  if (slot.newImage && !slot.newImage->empty()) {
    CopyOpaque(frame, *slot.newImage, CentredPosition(frame.width(), frame.height(), slot.newWidth, slot.newHeight));
    DrawLogo(frame, state, overlays.logo, 255, LogoMode::finished);
  }
  DrawOverlay(frame, state, overlays, blend);
}

}  // namespace

// The old photo fades faster than the new one appears: alpha 0 gives 250, 100 gives 100, and from
// 167 on the result is 0, so the last part of the fade shows the new photo over black.
int OldPhotoAlpha(int alpha) { return std::max(0, static_cast<int>(250.0 - 1.5 * alpha)); }

// Negative when the picture is larger than the frame, for example -25 for 151 in 100; the row
// clipping then cuts both sides about equally.
PixelPoint CentredPosition(int W, int H, int w, int h) { return {(W - w) / 2, (H - h) / 2}; }

// Two thirds of the spare height goes above the image: 100 rows in 1080 start at 980 × 2 / 3 =
// 653.
PixelPoint OverlayPosition(int W, int H, int w, int h) { return {(W - w) / 2, ((H - h) * 2) / 3}; }

PixelPoint OfflineNoticePosition(int W, int H, int w, int h) {
  return {W - w - kOfflineNoticeMargin, H - h - kOfflineNoticeMargin};
}

void DrawLogo(Bitmap& frame, const SlideState& state, const Bitmap& logo, int strength, LogoMode mode) {
  const int s = LogoStrength(state, strength, mode);
  if (s < 0 || logo.empty() || logo.bitsPerPixel() != 32 || frame.bitsPerPixel() != 32) return;
  // In a frame too small for the logo's offset these become zero or negative, and the loops below
  // do nothing.
  const int width = std::min(logo.width(), frame.width() - kLogoLeft);
  const int bottom = std::min(logo.height(), frame.height() - kLogoTop);
  for (int y = 0; y < bottom; ++y) {
    const std::uint8_t* l = logo.row(y);
    std::uint8_t* t = frame.row(kLogoTop + y) + kFrameBytesPerPixel * kLogoLeft;
    for (int x = 0; x < width; ++x, l += 4, t += 4) {
      const unsigned a = l[3];
      if (a == 0) continue;
      // Scales the pixel's own alpha by the overall strength: alpha 128 at strength 100 gives 50.
      const unsigned w = a * static_cast<unsigned>(s) / 255;
      // Rounds down, unlike Blend, and leaves the frame's fourth byte alone. Both composers draw
      // the logo through here, so they stay equal.
      for (int c = 0; c < 3; ++c) t[c] = static_cast<std::uint8_t>((l[c] * w + t[c] * (255 - w)) / 255);
    }
  }
}

void ComposeFrameStepByStep(Bitmap& frame, const SlideState& state, const MonitorSlot& slot,
                            const OverlayImages& overlays, int alpha) {
  if (frame.empty() || frame.bitsPerPixel() != 32) return;
  if (state.fading != 1) return ComposeFinished(frame, state, slot, overlays, BlendPerPixel);
  const Clip whole = WholeFrame(frame);
  FillBlack(frame, whole);
  const FadeLayers f = MakeFadeLayers(frame, slot, alpha);
  if (f.oldAlpha > 0) {
    if (f.hasOld) BlendConstant(frame, *f.old.image, f.old.at, f.oldAlpha, whole);
    DrawLogo(frame, state, overlays.logo, f.oldAlpha, LogoMode::outgoing);
  }
  if (f.hasNew) BlendConstant(frame, *f.incoming.image, f.incoming.at, alpha, whole);
  DrawLogo(frame, state, overlays.logo, alpha, LogoMode::incoming);
  DrawOverlay(frame, state, overlays, BlendPerPixel);
}

void ComposeFrame(Bitmap& frame, const SlideState& state, const MonitorSlot& slot, const OverlayImages& overlays,
                  int alpha) {
  if (frame.empty() || frame.bitsPerPixel() != 32) return;
  if (state.fading != 1) return ComposeFinished(frame, state, slot, overlays, BlendPerPixelFast);
  const FadeLayers f = MakeFadeLayers(frame, slot, alpha);
  // The hint and notices are blended inside the pass unless one meets the logo, which
  // is drawn between the photos and them.
  const OverlayPlacements placed = PlaceOverlays(frame, state, overlays);
  const bool overlaysInPass = !OverlaysMeetLogo(placed, overlays.logo);
  FusedFadePass(frame, f.hasOld ? &f.old : nullptr, f.hasNew ? &f.incoming : nullptr,
                overlaysInPass ? placed : OverlayPlacements{});
  // The outgoing logo sits between the two photos; where it blends anything, the
  // logo's rectangle is drawn again step by step so the bytes stay the same.
  if (f.oldAlpha > 0 && LogoStrength(state, f.oldAlpha, LogoMode::outgoing) > 0 && !overlays.logo.empty()) {
    const Clip area{kLogoLeft, kLogoTop, std::min(frame.width(), kLogoLeft + overlays.logo.width()),
                    std::min(frame.height(), kLogoTop + overlays.logo.height())};
    if (area.left < area.right && area.top < area.bottom) {
      FillBlack(frame, area);
      if (f.hasOld) BlendConstant(frame, *f.old.image, f.old.at, f.oldAlpha, area);
      DrawLogo(frame, state, overlays.logo, f.oldAlpha, LogoMode::outgoing);
      if (f.hasNew) BlendConstant(frame, *f.incoming.image, f.incoming.at, alpha, area);
    }
  }
  DrawLogo(frame, state, overlays.logo, alpha, LogoMode::incoming);
  if (!overlaysInPass) DrawOverlay(frame, state, overlays, BlendPerPixelFast);
}

}  // namespace slideshow
