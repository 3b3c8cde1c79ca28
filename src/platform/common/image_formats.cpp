// The format sniffer, the header limits and the JPEG and PNG header readers, in
// portable code: a header is judged before any backend allocates pixel memory.

#include "platform/common/image_formats.h"

#include <cstring>
#include <fstream>

#include "platform/files.h"

namespace platform {
namespace image_formats {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// ---- JPEG

constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kTem = 0x01, kApp1 = 0xE1;
constexpr int kJpegMaxSampling = 4;
// A decoder keeps 64 16-bit coefficients per block of a progressive or multi-scan JPEG.
constexpr std::uint64_t kCoefficientBytesPerBlock = 128;
// Coefficients of such a JPEG accepted whatever its size (about 10 megapixels at 4:2:0)...
constexpr std::uint64_t kFreeCoefficientBytes = 32ull * 1024 * 1024;
// ...and beyond that only up to this many bytes per byte of the file: photos need 5 to 30 (1
// to 4 bits a pixel at 4:2:0), 128 still admits a fifth of a bit; a file that only
// declares its size needs about a thousand.
constexpr std::uint64_t kCoefficientBytesPerFileByte = 128;

// Frame headers the decoders read: baseline, extended and progressive, Huffman or arithmetic.
bool IsReadableFrame(std::uint8_t marker) {
  return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}
// Frame headers of kinds no decoder here reads (lossless, hierarchical).
bool IsUnreadableFrame(std::uint8_t marker) {
  return marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC7) || marker == 0xCB || (marker >= 0xCD && marker <= 0xCF);
}

// ---- EXIF

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kExifShort = 3;
constexpr std::size_t kTiffHeaderBytes = 8;
constexpr std::size_t kIfdEntryBytes = 12;

// Reads the integers of a TIFF block in its byte order ("II" little-endian, "MM" big-endian).
struct TiffReader {
  std::span<const std::uint8_t> tiff;
  bool big = false;
  [[nodiscard]] std::uint16_t U16(std::size_t at) const {
    return big ? Be16(tiff.data() + at) : static_cast<std::uint16_t>(tiff[at] | (tiff[at + 1] << 8));
  }
  [[nodiscard]] std::uint32_t U32(std::size_t at) const {
    return big ? Be32(tiff.data() + at)
               : static_cast<std::uint32_t>(tiff[at] | (tiff[at + 1] << 8) | (tiff[at + 2] << 16) |
                                            (static_cast<std::uint32_t>(tiff[at + 3]) << 24));
  }
};

// The orientation tag of IFD0 in an APP1 payload; 1 when it is not "Exif", is damaged
// (IFD0 outside the block or not wholly inside it) or has no valid tag. Only IFD0 is read,
// so no chain of IFDs can loop.
int ExifOrientation(std::span<const std::uint8_t> app1) {
  static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (app1.size() < sizeof kExif + kTiffHeaderBytes || std::memcmp(app1.data(), kExif, sizeof kExif) != 0) return 1;
  TiffReader r{app1.subspan(sizeof kExif)};
  if (r.tiff[0] == 'M' && r.tiff[1] == 'M') {
    r.big = true;
  } else if (r.tiff[0] != 'I' || r.tiff[1] != 'I') {
    return 1;
  }
  if (r.U16(2) != 42) return 1;
  const std::uint32_t ifd = r.U32(4);
  if (ifd < kTiffHeaderBytes || ifd > r.tiff.size() - 2) return 1;
  const std::size_t entries = r.U16(ifd);
  if (entries * kIfdEntryBytes > r.tiff.size() - ifd - 2) return 1;  // cut off
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = ifd + 2 + i * kIfdEntryBytes;
    if (r.U16(at) != kOrientationTag) continue;
    if (r.U16(at + 2) != kExifShort || r.U32(at + 4) != 1) return 1;
    const int value = r.U16(at + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

// What the segments before the first scan say about a JPEG.
struct JpegFrame {
  ImageHeader header;
  std::uint64_t blocks = 0;  // 8 × 8 blocks of every component, the least any scan set must code
  bool arithmetic = false;   // arithmetic coding, which can code a flat block in far less than a bit
  bool progressive = false;  // progressive coding
  int components = 0;
  // Decoders keep every block's coefficients until the last scan: progressive files, and
  // files whose first scan holds only some of the components.
  bool buffered = false;
  std::size_t firstScan = 0;  // offset of the first SOS marker
};

std::optional<JpegFrame> ParseJpeg(std::span<const std::uint8_t> data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != kSoi) return std::nullopt;
  std::size_t pos = 2;
  std::optional<JpegFrame> frame;
  int orientation = 0;  // from the first EXIF block; 0 while there is none
  for (;;) {
    while (pos < data.size() && data[pos] != 0xFF) ++pos;  // stray bytes between segments are skipped
    while (pos < data.size() && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= data.size()) return std::nullopt;
    const std::uint8_t marker = data[pos++];
    if (marker == kSos) {  // a frame header must come before the first scan
      if (!frame || data.size() - pos < 3) return std::nullopt;
      frame->firstScan = pos - 2;
      frame->header.orientation = orientation == 0 ? 1 : orientation;
      frame->buffered = frame->progressive || data[pos + 2] < frame->components;
      return frame;
    }
    if (marker == kSoi || marker == kEoi) return std::nullopt;
    if (marker == kTem || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (data.size() - pos < 2) return std::nullopt;
    const std::size_t length = Be16(data.data() + pos);
    if (length < 2 || data.size() - pos < length) return std::nullopt;
    const std::uint8_t* segment = data.data() + pos + 2;
    if (IsUnreadableFrame(marker)) return std::nullopt;
    if (marker == kApp1 && orientation == 0 && length >= 2 + 6 && std::memcmp(segment, "Exif", 5) == 0)
      orientation = ExifOrientation({segment, length - 2});
    if (IsReadableFrame(marker)) {
      if (frame || length < 8) return std::nullopt;
      const int precision = segment[0];
      const int height = Be16(segment + 1), width = Be16(segment + 3), components = segment[5];
      if (precision != 8 || length != 8 + 3 * static_cast<std::size_t>(components)) return std::nullopt;
      if (components != 1 && components != 3 && components != 4) return std::nullopt;
      int h[4] = {}, v[4] = {}, hMax = 1, vMax = 1;
      for (int c = 0; c < components; ++c) {
        h[c] = segment[6 + 3 * c + 1] >> 4, v[c] = segment[6 + 3 * c + 1] & 15;
        if (h[c] < 1 || h[c] > kJpegMaxSampling || v[c] < 1 || v[c] > kJpegMaxSampling) return std::nullopt;
        hMax = std::max(hMax, h[c]), vMax = std::max(vMax, v[c]);
      }
      if (!WithinImageLimits(width, height)) return std::nullopt;
      frame = JpegFrame{{width, height, {24, false, false, true}}};
      if (components == 1) frame->header.format = {8, true, false, true};  // grey decodes as 8-bit indexed
      if (components == 4) frame->header.format = {32, false, false, false};
      for (int c = 0; c < components; ++c) {
        const std::uint64_t columns = (static_cast<std::uint64_t>(width) * h[c] + hMax - 1) / hMax;
        const std::uint64_t rows = (static_cast<std::uint64_t>(height) * v[c] + vMax - 1) / vMax;
        frame->blocks += ((columns + 7) / 8) * ((rows + 7) / 8);
      }
      frame->arithmetic = marker == 0xC9 || marker == 0xCA;
      frame->progressive = marker == 0xC2 || marker == 0xCA;
      frame->components = components;
    }
    pos += length;
  }
}

// Offset just past the last EOI marker, or 0 when there is none after `from`.
std::size_t EndOfJpeg(std::span<const std::uint8_t> data, std::size_t from) {
  for (std::size_t i = data.size(); i >= from + 2; --i)
    if (data[i - 2] == 0xFF && data[i - 1] == kEoi) return i;
  return 0;
}

// ---- PNG

constexpr std::size_t kPngSignatureBytes = 8;
constexpr std::size_t kPngChunkOverhead = 12;  // length, type, CRC
// Deflate's best case: a 258-byte match in two bits gives at most about 1032 bytes per byte.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// A chunk's stored CRC matches its type and data; `chunk` points at its length field.
bool CrcMatches(const std::uint8_t* chunk, std::uint32_t length) {
  return Crc32(chunk + 4, 4 + static_cast<std::size_t>(length)) == Be32(chunk + 8 + length);
}

bool ValidPngDepth(int colourType, int depth) {
  switch (colourType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// What the chunks up to the image data say about a PNG.
struct PngFile {
  ImageHeader header;
  std::uint64_t rawBytes = 0;   // the filtered rows the image data inflates to (without interlacing)
  std::uint64_t dataBytes = 0;  // compressed bytes in the IDAT chunks present
  bool cutOff = false;          // the file ends inside the image data
};

std::optional<PngFile> ParsePng(std::span<const std::uint8_t> data) {
  if (data.size() < kPngSignatureBytes + kPngChunkOverhead + 13 ||
      std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", kPngSignatureBytes) != 0)
    return std::nullopt;
  const std::uint8_t* ihdr = data.data() + kPngSignatureBytes;
  if (Be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0 || !CrcMatches(ihdr, 13)) return std::nullopt;
  const std::uint32_t width = Be32(ihdr + 8), height = Be32(ihdr + 12);
  const int depth = ihdr[16], colourType = ihdr[17];
  if (!ValidPngDepth(colourType, depth) || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] > 1) return std::nullopt;
  if (!WithinImageLimits(width, height)) return std::nullopt;

  // The chunks before the image data: a palette, and transparency that gives an alpha channel.
  bool alpha = (colourType & 4) != 0;
  std::uint32_t paletteEntries = 0;
  std::size_t pos = kPngSignatureBytes + kPngChunkOverhead + 13;
  for (;;) {
    if (data.size() - pos < kPngChunkOverhead) return std::nullopt;
    const std::uint8_t* chunk = data.data() + pos;
    const std::uint32_t length = Be32(chunk);
    if (length > 0x7FFFFFFFu) return std::nullopt;
    const bool whole = data.size() - pos - kPngChunkOverhead >= length;
    const char* type = reinterpret_cast<const char*>(chunk + 4);
    if (std::memcmp(type, "IDAT", 4) == 0) break;  // the header ends with the first image data
    if (!whole || std::memcmp(type, "IEND", 4) == 0 || std::memcmp(type, "IHDR", 4) == 0) return std::nullopt;
    if (std::memcmp(type, "PLTE", 4) == 0) {
      if (length % 3 != 0 || length == 0 || length > 3 * 256 || !CrcMatches(chunk, length)) return std::nullopt;
      paletteEntries = length / 3;
    } else if (std::memcmp(type, "tRNS", 4) == 0 && !alpha && CrcMatches(chunk, length)) {
      if (colourType == 0) alpha = length == 2;
      if (colourType == 2) alpha = length == 6;
      if (colourType == 3) alpha = paletteEntries > 0 && length > 0 && length <= paletteEntries;
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      return std::nullopt;  // a critical chunk no decoder knows
    }
    pos += kPngChunkOverhead + length;
  }
  if (colourType == 3 && paletteEntries == 0) return std::nullopt;

  const bool sixteen = depth == 16;
  SourcePixelFormat format{24, false, false, true};
  if (alpha) {
    format = {sixteen ? 64 : 32, false, true, !sixteen};
  } else if (colourType == 3 || (colourType & 2) == 0) {
    format = {8, true, false, true};
  } else if (sixteen) {
    format = {48, false, false, false};
  }
  PngFile file{{static_cast<int>(width), static_cast<int>(height), format}};
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * depth * kChannels[colourType];
  file.rawBytes = static_cast<std::uint64_t>(height) * (1 + (rowBits + 7) / 8);
  // The run of IDAT chunks; the file may end inside it.
  while (data.size() - pos >= kPngChunkOverhead && std::memcmp(data.data() + pos + 4, "IDAT", 4) == 0) {
    const std::uint32_t length = Be32(data.data() + pos);
    if (length > data.size() - pos - kPngChunkOverhead) {
      file.dataBytes += data.size() - pos - kPngChunkOverhead;
      file.cutOff = true;
      return file;
    }
    file.dataBytes += length;
    pos += kPngChunkOverhead + length;
  }
  return file;
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

FileKind Sniff(std::span<const std::uint8_t> data) {
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return FileKind::jpeg;
  if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return FileKind::png;
  if (data.size() >= 6 && (std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0))
    return FileKind::gif;
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return FileKind::bmp;
  return FileKind::unknown;
}

bool WithinImageLimits(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

std::optional<ImageHeader> ReadPngHeader(std::span<const std::uint8_t> data) {
  auto file = ParsePng(data);
  if (!file) return std::nullopt;
  return file->header;
}

std::optional<ImageHeader> ReadJpegHeader(std::span<const std::uint8_t> data) {
  auto frame = ParseJpeg(data);
  if (!frame) return std::nullopt;
  return frame->header;
}

bool HoldsDeclaredImage(std::span<const std::uint8_t> data) {
  switch (Sniff(data)) {
    case FileKind::jpeg: {
      const auto frame = ParseJpeg(data);
      if (!frame || EndOfJpeg(data, frame->firstScan) == 0) return false;
      // Huffman coding spends at least one bit on every block of the first scans.
      if (!frame->arithmetic && (data.size() - frame->firstScan) * 8 < frame->blocks) return false;
      // A progressive or multi-scan file is decoded into all its coefficients at once: their
      // memory must follow the file's size too.
      const std::uint64_t coefficients = frame->blocks * kCoefficientBytesPerBlock;
      return !frame->buffered || coefficients <= kFreeCoefficientBytes ||
             coefficients <= kCoefficientBytesPerFileByte * data.size();
    }
    case FileKind::png: {
      const auto file = ParsePng(data);
      return file && !file->cutOff && file->dataBytes * kDeflateMaxRatio >= file->rawBytes;
    }
    case FileKind::gif:
      return GifDataHoldsImage(data);
    case FileKind::bmp:
      return BmpDataHoldsImage(data);
    case FileKind::unknown:
      break;
  }
  return false;
}

}  // namespace image_formats

std::optional<ImageHeader> ReadImageHeader(std::span<const std::uint8_t> data) {
  switch (image_formats::Sniff(data)) {
    case image_formats::FileKind::jpeg:
      return image_formats::ReadJpegHeader(data);
    case image_formats::FileKind::png:
      return image_formats::ReadPngHeader(data);
    case image_formats::FileKind::gif:
      return image_formats::ReadGifHeader(data);
    case image_formats::FileKind::bmp:
      return image_formats::ReadBmpHeader(data);
    case image_formats::FileKind::unknown:
      break;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ReadImageFile(WStringView path) try {
  std::ifstream in(NativePath(path), std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxImageFileBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
} catch (const std::exception&) {
  return std::nullopt;
}

std::optional<DecodedImage> DecodeImageFile(WStringView path, int minWidth, int minHeight) {
  auto bytes = ReadImageFile(path);
  if (!bytes) return std::nullopt;
  return DecodeImage(*bytes, minWidth, minHeight);
}

bool EncodeJpegFile(const Bitmap& bitmap, WStringView path, int quality) {
  auto bytes = EncodeJpeg(bitmap, quality);
  if (!bytes) return false;
  std::ofstream file(NativePath(path), std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  file.close();
  return static_cast<bool>(file);
}

}  // namespace platform
