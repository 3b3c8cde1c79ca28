#pragma once
// Decoders of our own for the formats no system library here reads the way the
// program needs (GIF first frame, BMP), shared limits and helpers of the codec.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/image_codec.h"

namespace platform::image_formats {

// True when a width × height header is within kMaxImagePixels and kMaxImageSide (and positive).
[[nodiscard]] bool WithinImageLimits(std::int64_t width, std::int64_t height);

// GIF: logical screen size, 8-bit indexed. Nothing when the header is damaged or too large.
[[nodiscard]] std::optional<ImageHeader> ReadGifHeader(std::span<const std::uint8_t> data);
// The first frame on the logical screen (outside it the background colour), palette
// colours expanded to 32-bit BGR; transparency is not applied (the pixels are indexed).
[[nodiscard]] std::optional<DecodedImage> DecodeGif(std::span<const std::uint8_t> data);

// BMP: BI_RGB 1/4/8/16/24/32 bits, BI_BITFIELDS 16/32 bits, core and V1..V5 headers.
[[nodiscard]] std::optional<ImageHeader> ReadBmpHeader(std::span<const std::uint8_t> data);
// Bottom-up and top-down rows; a 32-bit BI_RGB file keeps its fourth byte as stored.
[[nodiscard]] std::optional<DecodedImage> DecodeBmp(std::span<const std::uint8_t> data);

}  // namespace platform::image_formats
