/*
 * Draws pictures into 32-bit pixels in memory and finds the part of a picture that is not black.
 * Each drawing method scales its area from window to buffer pixels and clips it to the target
 * before touching memory, so an empty target takes every call and draws nothing. Copy and Stretch
 * pass work to each other: Copy needs a scale of 1, Stretch handles the rest.
 */
#include "platform/linux/wayland/shm_painter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::linux_impl {
namespace {

// A stride longer than the row is fine, but it must be a multiple of 4 because rows are read as
// 32-bit pixels.
bool Usable(const PixelView& picture) {
  return picture.pixels != nullptr && picture.width > 0 && picture.height > 0 &&
         picture.stride >= picture.width * 4 && picture.stride % 4 == 0;
}

std::uint32_t* RowOf(const PixelTarget& target, std::int32_t y) {
  return reinterpret_cast<std::uint32_t*>(target.pixels + static_cast<std::ptrdiff_t>(y) * target.stride);
}

// The part of `area` inside the target.
Rect Clipped(const PixelTarget& target, const Rect& area) {
  // An area wholly outside comes out with its edges crossed or touching, so callers check empty()
  // before looping.
  return Rect{std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, target.width),
              std::min(area.bottom, target.height)};
}

bool Lit(std::uint32_t pixel) { return (pixel & 0x00FFFFFFu) != 0; }

const std::uint32_t* PixelRow(const PixelView& picture, std::int32_t y) {
  return reinterpret_cast<const std::uint32_t*>(picture.pixels + static_cast<std::ptrdiff_t>(y) * picture.stride);
}

bool RowLit(const PixelView& picture, std::int32_t y) {
  const std::uint32_t* row = PixelRow(picture, y);
  return std::any_of(row, row + picture.width, Lit);
}

}  // namespace

Rect LitArea(const PixelView& picture) {
  if (!Usable(picture)) return Rect{};
  std::int32_t top = 0;
  while (top < picture.height && !RowLit(picture, top)) ++top;
  if (top == picture.height) return Rect{};
  std::int32_t bottom = picture.height;
  while (bottom > top + 1 && !RowLit(picture, bottom - 1)) --bottom;
  // Each row is read only as far in as the edges found so far.
  std::int32_t left = picture.width;
  std::int32_t right = 0;
  // With a width of 100 and a first row lit from 10 to 89, `left` becomes 10 and `right` 90; later
  // rows then read at most columns 0 to 9 and 90 to 99.
  for (std::int32_t y = top; y < bottom; ++y) {
    const std::uint32_t* row = PixelRow(picture, y);
    std::int32_t x = 0;
    while (x < left && !Lit(row[x])) ++x;
    left = std::min(left, x);
    x = picture.width;
    while (x > right && !Lit(row[x - 1])) --x;
    right = std::max(right, x);
  }
  return Rect{left, top, std::max(right, left), bottom};
}

void MemoryPainter::FillBlack(const Rect& area) {
  const Rect clip = Clipped(target_, Scaled(area));
  if (clip.empty()) return;
  for (std::int32_t y = clip.top; y < clip.bottom; ++y) {
    std::fill(RowOf(target_, y) + clip.left, RowOf(target_, y) + clip.right, 0u);
  }
}

void MemoryPainter::Copy(const PixelView& picture, Point at) {
  if (!Usable(picture)) return;
  if (scale_ != 1) {
    Stretch(picture, Rect{at.x, at.y, at.x + picture.width, at.y + picture.height});
    return;
  }
  const Rect clip = Clipped(target_, Rect{at.x, at.y, at.x + picture.width, at.y + picture.height});
  if (clip.empty()) return;
  const auto bytes = static_cast<std::size_t>(clip.width()) * 4;
  for (std::int32_t y = clip.top; y < clip.bottom; ++y) {
    // Skips what was clipped off: with `at.x` = -10 the clip starts at 0 and the source at column
    // 10.
    const std::uint8_t* source = picture.pixels + static_cast<std::ptrdiff_t>(y - at.y) * picture.stride +
                                 static_cast<std::ptrdiff_t>(clip.left - at.x) * 4;
    std::memcpy(RowOf(target_, y) + clip.left, source, bytes);
  }
}

void MemoryPainter::Stretch(const PixelView& picture, const Rect& to) {
  if (!Usable(picture)) return;
  const Rect whole = Scaled(to);
  const Rect clip = Clipped(target_, whole);
  if (clip.empty()) return;
  // Only at scale 1, as Copy would enlarge the picture again at any other.
  if (whole.width() == picture.width && whole.height() == picture.height && scale_ == 1) {
    Copy(picture, Point{to.left, to.top});
    return;
  }
  // Nearest source pixel per target pixel, centre to centre, as on X11.
  std::vector<std::int32_t> columns(static_cast<std::size_t>(clip.width()));
  // Columns are worked out once for all rows, and from `whole` rather than `clip`, so clipping
  // does not shift the picture. Four source pixels over eight give 0, 0, 1, 1, 2, 2, 3, 3: the
  // last is 15 * 4 / 16 = 3, so the index stays below the picture's width.
  for (std::int32_t x = clip.left; x < clip.right; ++x) {
    columns[x - clip.left] = static_cast<std::int32_t>((2 * std::int64_t{x - whole.left} + 1) * picture.width /
                                                       (2 * std::int64_t{whole.width()}));
  }
  for (std::int32_t y = clip.top; y < clip.bottom; ++y) {
    const auto source_y = static_cast<std::int32_t>((2 * std::int64_t{y - whole.top} + 1) * picture.height /
                                                    (2 * std::int64_t{whole.height()}));
    const auto* source =
        reinterpret_cast<const std::uint32_t*>(picture.pixels + static_cast<std::ptrdiff_t>(source_y) * picture.stride);
    std::uint32_t* target = RowOf(target_, y) + clip.left;
    for (std::size_t x = 0; x < columns.size(); ++x) target[x] = source[columns[x]];
  }
}

}  // namespace platform::linux_impl
