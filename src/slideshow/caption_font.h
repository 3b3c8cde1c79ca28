#pragma once
// The caption's font: 8-bit coverage maps of a few hundred glyphs, rasterised once
// from DejaVu Sans (tools/make_caption_font.c), so every platform draws the same.

#include <cstdint>

namespace slideshow::caption_font {

struct Glyph {
  char32_t code;
  int left;    // pixels from the pen to the map's left edge
  int top;     // pixels from the baseline up to the map's top row
  unsigned width, height;
  int advance;  // pixels the pen moves on
  unsigned offset;  // first byte of the map in kCoverage, rows of `width` bytes
};

extern const int kAscent;      // pixels above the baseline
extern const int kLineHeight;  // pixels from one baseline to the next
extern const std::uint8_t kCoverage[];
extern const Glyph kGlyphs[];  // in increasing code order
extern const int kGlyphCount;

}  // namespace slideshow::caption_font
