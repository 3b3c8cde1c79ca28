#pragma once
// Portable parts of the image codec, shared by every backend: the format sniffer, the
// header readers and limits (so a picture bomb is refused before a backend allocates
// anything), and decoders of our own for GIF (first frame) and BMP. No system library
// is used here.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/common/image_rows.h"
#include "platform/image_codec.h"

namespace platform::image_formats {

enum class FileKind { unknown, jpeg, png, gif, bmp };

// The limit of image_codec.h a file's header exceeds (see ExceededImageLimit).
[[nodiscard]] std::optional<std::string_view> ExceededLimit(std::span<const std::uint8_t> data);
// The same for a BMP header.
[[nodiscard]] std::optional<std::string_view> BmpLimit(std::span<const std::uint8_t> data);

// The format by its signature bytes.
[[nodiscard]] FileKind Sniff(std::span<const std::uint8_t> data);

// The CRC-32 of PNG chunks and zlib (polynomial 0xEDB88320).
[[nodiscard]] std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// The size limit (kMaxImageSide, kMaxImagePixels) a width × height picture exceeds, named
// for a log line; nothing within them.
[[nodiscard]] std::optional<std::string_view> SizeLimit(std::int64_t width, std::int64_t height);

// True when a width × height header is within kMaxImagePixels and kMaxImageSide (and positive).
[[nodiscard]] bool WithinImageLimits(std::int64_t width, std::int64_t height);

// True when the file's data can hold the picture its header declares and is not cut
// off where that shows without decoding (a JPEG without an end marker after its first
// scan, a PNG ending inside its image data, a GIF inside its first image, a BMP short of
// its rows). Decoders call it before allocating pixel memory: a few bytes may declare
// 100 megapixels. False for a damaged header too.
[[nodiscard]] bool HoldsDeclaredImage(std::span<const std::uint8_t> data);

// JPEG: size from the first frame header (baseline, extended, progressive, arithmetic),
// which must be followed by a scan; 1 component reads as 8-bit indexed (grey), 3 as
// 24-bit, 4 as 32-bit CMYK. Nothing when damaged, of another kind or too large.
[[nodiscard]] std::optional<ImageHeader> ReadJpegHeader(std::span<const std::uint8_t> data);

// PNG: size from IHDR (checked with its CRC), alpha from the colour type or a tRNS
// chunk before the image data; palette and grey read as 8-bit indexed, 16-bit colour
// as 48 or 64 bits. Nothing when damaged or too large.
[[nodiscard]] std::optional<ImageHeader> ReadPngHeader(std::span<const std::uint8_t> data);

// GIF: logical screen size, 8-bit indexed. Nothing when the header is damaged or too large.
[[nodiscard]] std::optional<ImageHeader> ReadGifHeader(std::span<const std::uint8_t> data);
// The compressed data of the first frame's images is all there and can hold their pixels,
// and the logical screen is not far larger than that data could fill.
[[nodiscard]] bool GifDataHoldsImage(std::span<const std::uint8_t> data);
// The first frame on the logical screen (outside its images the background colour),
// palette colours expanded to 32-bit BGR. The frame is every image block up to one with a
// display time (only the first in a looping animation); later blocks show the earlier ones
// through their transparent index, the first block's transparent pixels keep their colour.
[[nodiscard]] std::optional<DecodedImage> DecodeGif(std::span<const std::uint8_t> data);
// The same pixels handed to `sink` row by row (4 bytes each); the pixel format, or nothing
// when the file is damaged or cut off, no image has a pixel or an index lies outside its
// colour table.
[[nodiscard]] std::optional<SourcePixelFormat> DecodeGifRows(std::span<const std::uint8_t> data, RowSink& sink);

// BMP: BI_RGB 1/4/8/16/24/32 bits, BI_BITFIELDS 16/32 bits, BI_RLE8 and BI_RLE4 (delta,
// end-of-line and end-of-picture codes; a run leaving the picture is refused), core and
// V1..V5 headers.
[[nodiscard]] std::optional<ImageHeader> ReadBmpHeader(std::span<const std::uint8_t> data);
// The file holds every row of pixels its header declares.
[[nodiscard]] bool BmpDataHoldsImage(std::span<const std::uint8_t> data);
// Bottom-up and top-down rows; a 32-bit BI_RGB file keeps its fourth byte as stored.
[[nodiscard]] std::optional<DecodedImage> DecodeBmp(std::span<const std::uint8_t> data);
// The same pixels handed to `sink` row by row (3 bytes for 24-bit files, else 4); the
// file's pixel format, or nothing when it is damaged or cut off.
[[nodiscard]] std::optional<SourcePixelFormat> DecodeBmpRows(std::span<const std::uint8_t> data, RowSink& sink);

}  // namespace platform::image_formats
