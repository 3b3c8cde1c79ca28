// The format sniffer, the header limits and the JPEG and PNG header readers, in
// portable code: a header is judged before any backend allocates pixel memory.

#include "platform/common/image_formats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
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
constexpr std::uint8_t kDht = 0xC4, kDqt = 0xDB;
constexpr int kJpegMaxSampling = 4;
// A decoder keeps 64 16-bit coefficients per block of a progressive or multi-scan JPEG.
constexpr std::uint64_t kCoefficientBytesPerBlock = 128;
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

// What the segments of a JPEG say about it.
struct JpegFrame {
  ImageHeader header;
  std::uint64_t blocks = 0;  // 8 × 8 blocks of every component, the least any scan set must code
  bool arithmetic = false;   // arithmetic coding, which can code a flat block in far less than a bit
  bool progressive = false;  // progressive coding
  int components = 0;
  std::uint8_t componentIds[4] = {};
  std::uint8_t quantTables[4] = {};  // the quantization table of each component
  // Decoders keep every block's coefficients until the last scan: progressive files, and
  // files whose first scan holds only some of the components.
  bool buffered = false;
  std::size_t firstScan = 0;  // offset of the first SOS marker
};

// The frame header's fields; false when it is damaged (the size limits are not checked here).
bool ReadFrameHeader(std::uint8_t marker, const std::uint8_t* segment, std::size_t length, JpegFrame& frame) {
  if (length < 8) return false;
  const int precision = segment[0];
  const int height = Be16(segment + 1), width = Be16(segment + 3), components = segment[5];
  if (precision != 8 || length != 8 + 3 * static_cast<std::size_t>(components)) return false;
  if (components != 1 && components != 3 && components != 4) return false;
  if (width == 0 || height == 0) return false;  // a height given later by a DNL marker is not read
  int h[4] = {}, v[4] = {}, hMax = 1, vMax = 1;
  for (int c = 0; c < components; ++c) {
    frame.componentIds[c] = segment[6 + 3 * c];
    h[c] = segment[6 + 3 * c + 1] >> 4, v[c] = segment[6 + 3 * c + 1] & 15;
    frame.quantTables[c] = segment[6 + 3 * c + 2];
    if (h[c] < 1 || h[c] > kJpegMaxSampling || v[c] < 1 || v[c] > kJpegMaxSampling) return false;
    if (frame.quantTables[c] > 3) return false;
    hMax = std::max(hMax, h[c]), vMax = std::max(vMax, v[c]);
  }
  frame.header = {width, height, {24, false, false, true}};
  if (components == 1) frame.header.format = {8, true, false, true};  // grey decodes as 8-bit indexed
  if (components == 4) frame.header.format = {32, false, false, false};
  for (int c = 0; c < components; ++c) {
    const std::uint64_t columns = (static_cast<std::uint64_t>(width) * h[c] + hMax - 1) / hMax;
    const std::uint64_t rows = (static_cast<std::uint64_t>(height) * v[c] + vMax - 1) / vMax;
    frame.blocks += ((columns + 7) / 8) * ((rows + 7) / 8);
  }
  frame.arithmetic = marker == 0xC9 || marker == 0xCA;
  frame.progressive = marker == 0xC2 || marker == 0xCA;
  frame.components = components;
  return true;
}

// Segments up to the first scan: the frame, with the orientation of the first EXIF block.
// Nothing when damaged or of a kind no decoder here reads (the size limits are not checked).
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
      if (frame) return std::nullopt;
      frame.emplace();
      if (!ReadFrameHeader(marker, segment, length, *frame)) return std::nullopt;
    }
    pos += length;
  }
}

// What a walk through the whole file finds: where the picture ends and how many bytes of
// coded data its scans hold.
struct JpegScans {
  int scans = 0;
  std::uint64_t codedBytes = 0;  // entropy-coded bytes of every scan, up to the end marker
  std::size_t end = 0;           // offset just past the end marker
};

// Bit `id` of `defined` is set once the table has come; tables are numbered 0..3.
bool TableDefined(unsigned defined, unsigned id) { return id < 4 && (defined >> id & 1u) != 0; }

// The tables a DQT or DHT segment defines, added to the sets; false when it is damaged.
bool ReadTables(std::uint8_t marker, const std::uint8_t* p, std::size_t length, unsigned& quant, unsigned& dc,
                unsigned& ac) {
  std::size_t at = 0;
  while (at < length) {
    const unsigned kind = p[at] >> 4, id = p[at] & 15;
    if (id > 3) return false;
    if (marker == kDqt) {
      if (kind > 1 || length - at < 1 + 64 * (kind + 1)) return false;
      quant |= 1u << id;
      at += 1 + 64 * (kind + 1);
    } else {
      if (kind > 1 || length - at < 17) return false;
      std::size_t codes = 0;
      for (int i = 1; i <= 16; ++i) codes += p[at + i];
      if (codes > 256 || length - at - 17 < codes) return false;
      (kind == 0 ? dc : ac) |= 1u << id;
      at += 17 + codes;
    }
  }
  return true;
}

// Walks every segment and scan of a JPEG whose frame is `frame`: each segment's length
// lies inside the file, each scan names components of the frame whose quantization tables
// came before it, and Huffman tables for what it codes (a file with no Huffman table at all,
// as motion-JPEG frames are, means the standard ones), each scan is followed by coded
// data, and an end marker closes the picture. Nothing when one of these fails or there
// are more than kMaxJpegScans scans. Decoders then never see a table or a segment that is
// not there.
std::optional<JpegScans> WalkJpeg(std::span<const std::uint8_t> data, const JpegFrame& frame) {
  JpegScans result;
  unsigned quant = 0, dc = 0, ac = 0;
  bool anyHuffman = false;
  std::size_t pos = 2;
  for (;;) {
    while (pos < data.size() && data[pos] != 0xFF) ++pos;  // stray bytes between segments
    while (pos < data.size() && data[pos] == 0xFF) ++pos;
    if (pos >= data.size()) return std::nullopt;  // cut off before the end marker
    const std::uint8_t marker = data[pos++];
    if (marker == kEoi) {
      if (result.scans == 0) return std::nullopt;
      result.end = pos;
      return result;
    }
    if (marker == kSoi || marker == kTem || (marker >= 0xD0 && marker <= 0xD7)) {
      if (marker == kSoi) return std::nullopt;
      continue;
    }
    if (data.size() - pos < 2) return std::nullopt;
    const std::size_t length = Be16(data.data() + pos);
    if (length < 2 || data.size() - pos < length) return std::nullopt;
    const std::uint8_t* segment = data.data() + pos + 2;
    const std::size_t body = length - 2;
    pos += length;
    if (marker == kDqt || marker == kDht) {
      if (!ReadTables(marker, segment, body, quant, dc, ac)) return std::nullopt;
      anyHuffman = anyHuffman || marker == kDht;
      continue;
    }
    if ((IsReadableFrame(marker) || IsUnreadableFrame(marker)) && result.scans > 0) return std::nullopt;
    if (marker != kSos) continue;
    if (++result.scans > kMaxJpegScans) return std::nullopt;
    // The scan header: its components, with their tables, and the spectral selection.
    if (body < 1) return std::nullopt;
    const std::size_t count = segment[0];
    if (count < 1 || count > 4 || body != 4 + 2 * count) return std::nullopt;
    const int spectralStart = segment[1 + 2 * count], approximationHigh = segment[3 + 2 * count] >> 4;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t id = segment[1 + 2 * i], tables = segment[2 + 2 * i];
      const auto* known = std::find(frame.componentIds, frame.componentIds + frame.components, id);
      if (known == frame.componentIds + frame.components) return std::nullopt;
      if (!TableDefined(quant, frame.quantTables[known - frame.componentIds])) return std::nullopt;
      if (frame.arithmetic || !anyHuffman) continue;
      const bool codesDc = frame.progressive ? spectralStart == 0 && approximationHigh == 0 : true;
      const bool codesAc = frame.progressive ? spectralStart > 0 : true;
      if ((codesDc && !TableDefined(dc, tables >> 4)) || (codesAc && !TableDefined(ac, tables & 15)))
        return std::nullopt;
    }
    // The coded data: every byte up to the next marker (0xFF 0x00 is a stuffed 0xFF, and
    // restart markers lie inside it).
    const std::size_t dataStart = pos;
    for (;;) {
      const auto* next = static_cast<const std::uint8_t*>(std::memchr(data.data() + pos, 0xFF, data.size() - pos));
      if (next == nullptr) return std::nullopt;
      pos = static_cast<std::size_t>(next - data.data());
      if (data.size() - pos < 2) return std::nullopt;
      const std::uint8_t after = data[pos + 1];
      if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
        pos += 2;
        continue;
      }
      break;
    }
    if (pos == dataStart) return std::nullopt;  // a scan without coded data
    result.codedBytes += pos - dataStart;
  }
}

// Coefficient memory of a buffered JPEG, 0 for one decoded a band at a time.
std::uint64_t CoefficientBytes(const JpegFrame& frame) {
  return frame.buffered ? frame.blocks * kCoefficientBytesPerBlock : 0;
}

// The limit a JPEG frame exceeds, or nothing.
std::optional<std::string_view> JpegLimit(const JpegFrame& frame) {
  if (auto limit = SizeLimit(frame.header.width, frame.header.height)) return limit;
  if (CoefficientBytes(frame) > kMaxJpegCoefficientBytes) return "192 MB of JPEG coefficients";
  return std::nullopt;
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
  bool badChecksum = false;     // an image data chunk's CRC does not match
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
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::nullopt;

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
  // The run of IDAT chunks, each with its checksum (the image data is what a damaged file
  // garbles); the file may end inside it.
  while (data.size() - pos >= kPngChunkOverhead && std::memcmp(data.data() + pos + 4, "IDAT", 4) == 0) {
    const std::uint32_t length = Be32(data.data() + pos);
    if (length > data.size() - pos - kPngChunkOverhead) {
      file.dataBytes += data.size() - pos - kPngChunkOverhead;
      file.cutOff = true;
      return file;
    }
    if (!CrcMatches(data.data() + pos, length)) {
      file.badChecksum = true;
      return file;
    }
    file.dataBytes += length;
    pos += kPngChunkOverhead + length;
  }
  return file;
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      table[n] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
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

std::optional<std::string_view> SizeLimit(std::int64_t width, std::int64_t height) {
  if (width > kMaxImageSide || height > kMaxImageSide) return "30000 pixels a side";
  if (width > 0 && height > 0 && width * height > kMaxImagePixels) return "100 megapixels";
  return std::nullopt;
}

bool WithinImageLimits(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

std::optional<ImageHeader> ReadPngHeader(std::span<const std::uint8_t> data) {
  auto file = ParsePng(data);
  if (!file || !WithinImageLimits(file->header.width, file->header.height)) return std::nullopt;
  return file->header;
}

std::optional<ImageHeader> ReadJpegHeader(std::span<const std::uint8_t> data) {
  auto frame = ParseJpeg(data);
  if (!frame || !WithinImageLimits(frame->header.width, frame->header.height)) return std::nullopt;
  return frame->header;
}

bool HoldsDeclaredImage(std::span<const std::uint8_t> data) {
  switch (Sniff(data)) {
    case FileKind::jpeg: {
      const auto frame = ParseJpeg(data);
      if (!frame || JpegLimit(*frame)) return false;
      const auto scans = WalkJpeg(data, *frame);
      if (!scans) return false;
      // Huffman coding spends at least one bit on every block of the first scans; only the
      // coded bytes count, not what follows the end marker.
      return frame->arithmetic || scans->codedBytes * 8 >= frame->blocks;
    }
    case FileKind::png: {
      const auto file = ParsePng(data);
      return file && WithinImageLimits(file->header.width, file->header.height) && !file->cutOff &&
             !file->badChecksum && file->dataBytes * kDeflateMaxRatio >= file->rawBytes;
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

std::optional<std::string_view> ExceededLimit(std::span<const std::uint8_t> data) {
  switch (Sniff(data)) {
    case FileKind::jpeg: {
      const auto frame = ParseJpeg(data);
      return frame ? JpegLimit(*frame) : std::nullopt;
    }
    case FileKind::png: {
      const auto file = ParsePng(data);
      return file ? SizeLimit(file->header.width, file->header.height) : std::nullopt;
    }
    case FileKind::gif:
      return data.size() >= 10 ? SizeLimit(data[6] | (data[7] << 8), data[8] | (data[9] << 8)) : std::nullopt;
    case FileKind::bmp:
      return BmpLimit(data);
    case FileKind::unknown:
      break;
  }
  return std::nullopt;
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

std::optional<std::string_view> ExceededImageLimit(std::span<const std::uint8_t> data) {
  return image_formats::ExceededLimit(data);
}

std::optional<std::string_view> ExceededImageFileLimit(WStringView path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(NativePath(path), error);
  if (error) return std::nullopt;
  if (size > kMaxImageFileBytes) return "256 MB a file";
  auto bytes = ReadImageFile(path);
  if (!bytes) return std::nullopt;
  return ExceededImageLimit(*bytes);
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
