#include "slideshow/slide_dressing.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "slideshow/caption_font.h"

namespace slideshow {
namespace {

using platform::Bitmap;

// Samples per axis averaged for each pixel of the low-resolution copy.
constexpr int kSoftSamples = 4;
// Radius and passes of the box blur over the low-resolution copy.
constexpr int kSoftBlurRadius = 2;
constexpr int kSoftBlurPasses = 2;

// The box blur of one channel-interleaved (3 bytes a pixel) line, `count` pixels `stride` apart.
void BoxBlurLine(std::uint16_t* p, int count, int stride, std::vector<std::uint16_t>& scratch) {
  scratch.assign(static_cast<std::size_t>(count) * 3, 0);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      unsigned sum = 0;
      for (int k = -kSoftBlurRadius; k <= kSoftBlurRadius; ++k) {
        const int j = std::clamp(i + k, 0, count - 1);
        sum += p[static_cast<std::ptrdiff_t>(j) * stride + c];
      }
      scratch[static_cast<std::size_t>(i) * 3 + c] = static_cast<std::uint16_t>(sum / (2 * kSoftBlurRadius + 1));
    }
  }
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) p[static_cast<std::ptrdiff_t>(i) * stride + c] = scratch[static_cast<std::size_t>(i) * 3 + c];
  }
}

// Bilinear steps of an upscale from `small` to `large` pixels: the left sample and the
// weight (0..256) of the right one, per output pixel.
void BilinearSteps(int small, int large, std::vector<int>& index, std::vector<int>& weight) {
  index.resize(static_cast<std::size_t>(large));
  weight.resize(static_cast<std::size_t>(large));
  for (int x = 0; x < large; ++x) {
    const double f = std::clamp((x + 0.5) * small / large - 0.5, 0.0, small - 1.0);
    const int i = std::min(static_cast<int>(f), small - 2 < 0 ? 0 : small - 2);
    index[static_cast<std::size_t>(x)] = i;
    weight[static_cast<std::size_t>(x)] = small < 2 ? 0 : static_cast<int>((f - i) * 256 + 0.5);
  }
}

std::optional<std::uint32_t> ReadNumber(std::span<const std::uint8_t> b, std::size_t at, int bytes, bool little) {
  if (at + static_cast<std::size_t>(bytes) > b.size() || at + static_cast<std::size_t>(bytes) < at) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::uint32_t byte = b[at + static_cast<std::size_t>(little ? i : bytes - 1 - i)];
    v |= byte << (8 * i);
  }
  return v;
}

// The ASCII value of IFD entry `entry` of a TIFF block, without its terminating zeros.
std::string AsciiValue(std::span<const std::uint8_t> tiff, std::size_t entry, bool little) {
  const auto type = ReadNumber(tiff, entry + 2, 2, little);
  const auto count = ReadNumber(tiff, entry + 4, 4, little);
  if (!type || !count || *type != 2 || *count == 0 || *count > tiff.size()) return {};
  std::size_t at = entry + 8;
  if (*count > 4) {
    const auto offset = ReadNumber(tiff, entry + 8, 4, little);
    if (!offset) return {};
    at = *offset;
  }
  if (at > tiff.size() || *count > tiff.size() - at) return {};
  std::string text(reinterpret_cast<const char*>(tiff.data() + at), *count);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

// Calls fn(tag, entry offset) for each entry of the IFD at `ifd`; false when it lies outside.
template <class Fn>
bool ForEachEntry(std::span<const std::uint8_t> tiff, std::size_t ifd, bool little, Fn fn) {
  const auto entries = ReadNumber(tiff, ifd, 2, little);
  if (!entries) return false;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
    const auto tag = ReadNumber(tiff, entry, 2, little);
    if (!tag || entry + 12 > tiff.size()) return false;
    fn(*tag, entry);
  }
  return true;
}

constexpr std::uint32_t kTagArtist = 0x013B;
constexpr std::uint32_t kTagExifIfd = 0x8769;
constexpr std::uint32_t kTagDateTimeOriginal = 0x9003;

PhotoExifText ReadTiffText(std::span<const std::uint8_t> tiff) {
  PhotoExifText found;
  if (tiff.size() < 8) return found;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return found;
  const auto ifd0 = ReadNumber(tiff, 4, 4, little);
  if (!ifd0) return found;
  std::optional<std::uint32_t> exifIfd;
  (void)ForEachEntry(tiff, *ifd0, little, [&](std::uint32_t tag, std::size_t entry) {
    if (tag == kTagArtist) found.artist = AsciiValue(tiff, entry, little);
    if (tag == kTagExifIfd) exifIfd = ReadNumber(tiff, entry + 8, 4, little);
  });
  // The Exif IFD is followed only forward of IFD0's own place, so a loop cannot form.
  if (exifIfd && *exifIfd != *ifd0) {
    (void)ForEachEntry(tiff, *exifIfd, little, [&](std::uint32_t tag, std::size_t entry) {
      if (tag == kTagDateTimeOriginal) found.dateTaken = AsciiValue(tiff, entry, little);
    });
  }
  return found;
}

void AppendUtf8As32(std::u32string& out, std::string_view text, std::size_t limit) {
  for (std::size_t i = 0; i < text.size() && out.size() < limit;) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    i += valid ? static_cast<std::size_t>(extra) + 1 : 1;
    if (!valid) c = U'?';
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;  // control characters
    out.push_back(c);
  }
}

const caption_font::Glyph* FindGlyph(char32_t c) {
  const caption_font::Glyph* first = caption_font::kGlyphs;
  const caption_font::Glyph* last = first + caption_font::kGlyphCount;
  const auto* it = std::lower_bound(first, last, c, [](const caption_font::Glyph& g, char32_t v) { return g.code < v; });
  if (it != last && it->code == c) return it;
  return c == U'?' ? nullptr : FindGlyph(U'?');
}

// Space around the text inside its rectangle, where the shadow spreads.
constexpr int kCaptionPadding = 4;
// Radius of the shadow's blur, its offset down and right, and its darkness (of 255).
constexpr int kShadowRadius = 2;
constexpr int kShadowOffset = 1;
constexpr int kShadowStrength = 200;

}  // namespace

Bitmap SoftBackground(const Bitmap& photo, int W, int H, const platform::Rect& covered) {
  if (photo.empty() || W <= 0 || H <= 0) return {};
  const int pw = photo.width(), ph = photo.height(), bpp = photo.bytesPerPixel();
  const int sw = std::max(2, (W + kSoftBackgroundScale - 1) / kSoftBackgroundScale);
  const int sh = std::max(2, (H + kSoftBackgroundScale - 1) / kSoftBackgroundScale);
  // The part of the photo that, enlarged to cover the frame, shows in it.
  const double scale = std::max(double(W) / pw, double(H) / ph) * kSoftBackgroundEnlarge / 100.0;
  const double vw = W / scale, vh = H / scale, x0 = (pw - vw) / 2, y0 = (ph - vh) / 2;
  std::vector<std::uint16_t> small(static_cast<std::size_t>(sw) * sh * 3);
  for (int j = 0; j < sh; ++j) {
    for (int i = 0; i < sw; ++i) {
      unsigned sum[3] = {0, 0, 0};
      for (int sy = 0; sy < kSoftSamples; ++sy) {
        const int y = std::clamp(static_cast<int>(y0 + (j + (sy + 0.5) / kSoftSamples) * vh / sh), 0, ph - 1);
        const std::uint8_t* row = photo.row(y);
        for (int sx = 0; sx < kSoftSamples; ++sx) {
          const int x = std::clamp(static_cast<int>(x0 + (i + (sx + 0.5) / kSoftSamples) * vw / sw), 0, pw - 1);
          for (int c = 0; c < 3; ++c) sum[c] += row[x * bpp + c];
        }
      }
      for (int c = 0; c < 3; ++c) {
        small[(static_cast<std::size_t>(j) * sw + i) * 3 + c] = static_cast<std::uint16_t>(
            sum[c] * kSoftBackgroundBrightness / (255u * kSoftSamples * kSoftSamples));
      }
    }
  }
  std::vector<std::uint16_t> scratch;
  for (int pass = 0; pass < kSoftBlurPasses; ++pass) {
    for (int j = 0; j < sh; ++j) BoxBlurLine(&small[static_cast<std::size_t>(j) * sw * 3], sw, 3, scratch);
    for (int i = 0; i < sw; ++i) BoxBlurLine(&small[static_cast<std::size_t>(i) * 3], sh, sw * 3, scratch);
  }
  Bitmap out(W, H, 32);
  std::vector<int> xi, xw, yi, yw;
  BilinearSteps(sw, W, xi, xw);
  BilinearSteps(sh, H, yi, yw);
  // Each low-resolution row widened to the frame's width once (values × 256, four
  // channels a pixel), so every frame row is one vertical blend of two of them.
  std::vector<std::uint16_t> wide(static_cast<std::size_t>(sh) * W * 4, 0);
  for (int j = 0; j < sh; ++j) {
    const std::uint16_t* line = &small[static_cast<std::size_t>(j) * sw * 3];
    std::uint16_t* w = &wide[static_cast<std::size_t>(j) * W * 4];
    for (int x = 0; x < W; ++x, w += 4) {
      const std::uint16_t* l = line + static_cast<std::ptrdiff_t>(xi[x]) * 3;
      const std::uint16_t* r = sw > 1 ? l + 3 : l;
      for (int c = 0; c < 3; ++c) w[c] = static_cast<std::uint16_t>(l[c] * (256 - xw[x]) + r[c] * xw[x]);
    }
  }
  for (int y = 0; y < H; ++y) {
    const std::uint16_t* a = &wide[static_cast<std::size_t>(yi[y]) * W * 4];
    const std::uint16_t* b = sh > 1 ? a + static_cast<std::ptrdiff_t>(W) * 4 : a;
    const std::uint32_t wy = static_cast<std::uint32_t>(yw[y]), wa = 256 - wy;
    std::uint8_t* d = out.row(y);
    // Only the bars: the photo is drawn over the rest.
    const bool inPhoto = y >= covered.top && y < covered.bottom && covered.left < covered.right;
    const int skipFrom = inPhoto ? 4 * std::clamp(covered.left, 0, W) : 4 * W;
    const int skipTo = inPhoto ? 4 * std::clamp(covered.right, 0, W) : 4 * W;
    for (int k = 0; k < skipFrom; ++k) d[k] = static_cast<std::uint8_t>((a[k] * wa + b[k] * wy + 32768) >> 16);
    for (int k = skipTo; k < 4 * W; ++k) d[k] = static_cast<std::uint8_t>((a[k] * wa + b[k] * wy + 32768) >> 16);
  }
  return out;
}

bool LeavesBars(int w, int h, int W, int H) { return w < W || h < H; }

Bitmap PhotoOnFrame(const Bitmap& photo, int W, int H, bool softBackground) {
  const int px = (W - photo.width()) / 2, py = (H - photo.height()) / 2;  // as the fade centres a photo
  const platform::Rect covered{px, py, px + photo.width(), py + photo.height()};
  Bitmap out = softBackground ? SoftBackground(photo, W, H, covered) : Bitmap(W, H, 32);
  if (out.empty() || photo.empty()) return out;
  const int bpp = photo.bytesPerPixel();
  const int x0 = std::max(0, px), x1 = std::min(W, px + photo.width());
  for (int y = std::max(0, py); y < std::min(H, py + photo.height()); ++y) {
    const std::uint8_t* s = photo.row(y - py) + (x0 - px) * bpp;
    std::uint8_t* d = out.row(y) + 4 * x0;
    if (bpp == 4) {
      std::memcpy(d, s, static_cast<std::size_t>(x1 - x0) * 4);
      continue;
    }
    for (int x = x0; x < x1; ++x, d += 4, s += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
  }
  return out;
}

PhotoExifText ReadExifText(std::span<const std::uint8_t> file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return {};
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan: no more headers
    const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) break;
    const std::span<const std::uint8_t> payload = file.subspan(at + 4, length - 2);
    static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && payload.size() > sizeof kExif && std::equal(kExif, kExif + sizeof kExif, payload.begin())) {
      return ReadTiffText(payload.subspan(sizeof kExif));
    }
    at += 2 + length;
  }
  return {};
}

std::u32string CaptionText(std::string_view author, std::string_view dateTaken) {
  std::u32string text;
  AppendUtf8As32(text, author, kMaxCaptionAuthor);
  while (!text.empty() && text.back() == U' ') text.pop_back();
  while (!text.empty() && text.front() == U' ') text.erase(text.begin());
  auto digits = [&](std::size_t from, std::size_t count) {
    int v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (i >= dateTaken.size() || dateTaken[i] < '0' || dateTaken[i] > '9') return -1;
      v = v * 10 + (dateTaken[i] - '0');
    }
    return v;
  };
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const bool dated = dateTaken.size() >= 10 && dateTaken[4] == ':' && dateTaken[7] == ':' && year > 0 && month >= 1 &&
                     month <= 12 && day >= 1 && day <= 31;
  if (dated) {
    if (!text.empty()) text += U" \u00B7 ";
    for (char c : dateTaken.substr(8, 2)) text.push_back(static_cast<char32_t>(c));
    text.push_back(U'.');
    for (char c : dateTaken.substr(5, 2)) text.push_back(static_cast<char32_t>(c));
    text.push_back(U'.');
    for (char c : dateTaken.substr(0, 4)) text.push_back(static_cast<char32_t>(c));
  }
  return text;
}

platform::Rect CaptionRect(std::u32string_view text, int W, int H, const platform::Rect& avoid) {
  if (text.empty()) return {};
  // The pen's travel, or the last glyph's right edge where that reaches further.
  int pen = 0, inked = 0;
  for (char32_t c : text) {
    if (const caption_font::Glyph* g = FindGlyph(c)) {
      inked = std::max(inked, pen + g->left + static_cast<int>(g->width));
      pen += g->advance;
    }
  }
  const int width = 2 * kCaptionPadding + std::max(pen, inked);
  const int height = caption_font::kLineHeight + 2 * kCaptionPadding;
  platform::Rect area{kCaptionMargin, H - kCaptionMargin - height, kCaptionMargin + width, H - kCaptionMargin};
  area.right = std::min(area.right, W / 2);
  if (!avoid.empty() && avoid.top < area.bottom && area.top < avoid.bottom && avoid.left < area.right) {
    area.right = std::min(area.right, avoid.left - kCaptionMargin);
  }
  if (area.top < 0 || area.right - area.left <= 2 * kCaptionPadding) return {};
  return area;
}

void DrawCaption(Bitmap& frame, std::u32string_view text, const platform::Rect& area) {
  if (area.empty() || frame.bitsPerPixel() != 32 || area.right > frame.width() || area.bottom > frame.height() ||
      area.left < 0 || area.top < 0) {
    return;
  }
  const int w = area.width(), h = area.height();
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(w) * h, 0);
  int pen = kCaptionPadding;
  const int baseline = kCaptionPadding + caption_font::kAscent;
  for (char32_t c : text) {
    const caption_font::Glyph* g = FindGlyph(c);
    if (g == nullptr) continue;
    if (pen + g->left + static_cast<int>(g->width) > w - kCaptionPadding) break;
    for (unsigned gy = 0; gy < g->height; ++gy) {
      const int y = baseline - g->top + static_cast<int>(gy);
      if (y < 0 || y >= h) continue;
      for (unsigned gx = 0; gx < g->width; ++gx) {
        const int x = pen + g->left + static_cast<int>(gx);
        if (x < 0 || x >= w) continue;
        std::uint8_t& cell = ink[static_cast<std::size_t>(y) * w + x];
        cell = std::max(cell, caption_font::kCoverage[g->offset + gy * g->width + gx]);
      }
    }
    pen += g->advance;
  }
  // The shadow: the ink blurred (a box on each axis) and moved down and right.
  std::vector<int> across(ink.size(), 0), shadow(ink.size(), 0);
  const int span = 2 * kShadowRadius + 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int k = -kShadowRadius; k <= kShadowRadius; ++k) sum += ink[static_cast<std::size_t>(y) * w + std::clamp(x + k, 0, w - 1)];
      across[static_cast<std::size_t>(y) * w + x] = sum / span;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int k = -kShadowRadius; k <= kShadowRadius; ++k) {
        sum += across[static_cast<std::size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
      }
      shadow[static_cast<std::size_t>(y) * w + x] = sum / span;
    }
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = frame.row(area.top + y) + 4 * area.left;
    for (int x = 0; x < w; ++x, d += 4) {
      const int sx = x - kShadowOffset, sy = y - kShadowOffset;
      const int dark = sx >= 0 && sy >= 0 ? std::min(255, 2 * shadow[static_cast<std::size_t>(sy) * w + sx]) : 0;
      const unsigned keep = 255u - static_cast<unsigned>(dark * kShadowStrength / 255);
      const unsigned a = ink[static_cast<std::size_t>(y) * w + x];
      for (int c = 0; c < 3; ++c) {
        const unsigned shaded = (d[c] * keep + 127) / 255;
        d[c] = static_cast<std::uint8_t>((255 * a + shaded * (255 - a) + 127) / 255);
      }
    }
  }
}

}  // namespace slideshow
