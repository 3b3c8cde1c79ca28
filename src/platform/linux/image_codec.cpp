// Photo decoding with libjpeg-turbo (TurboJPEG, with DCT scaling) and libpng after the
// portable header check, GIF and BMP with the portable decoders, JPEG encoding with TurboJPEG.

#include "platform/image_codec.h"

#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <memory>
#include <new>

#include "platform/common/image_formats.h"

namespace platform {
namespace {

using image_formats::FileKind;
using image_formats::WithinImageLimits;

// ---- JPEG

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

struct JpegInfo {
  ImageHeader header;
  int colourspace = 0;
};

std::optional<JpegInfo> ReadJpegInfo(tjhandle handle, std::span<const std::uint8_t> data) {
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle, data.data(), static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                          &colourspace) != 0)
    return std::nullopt;
  if (!WithinImageLimits(width, height)) return std::nullopt;
  JpegInfo info{{width, height, {24, false, false, true}}, colourspace};
  if (colourspace == TJCS_GRAY) info.header.format = {8, true, false, true};   // grey decodes as 8-bit indexed
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) info.header.format = {32, false, false, false};
  return info;
}

// Adobe CMYK JPEGs store inverted inks, so each colour is ink × black / 255; in place.
void CmykToBgrx(std::uint8_t* p, int width) {
  for (int x = 0; x < width; ++x, p += 4) {
    const unsigned c = p[0], m = p[1], ye = p[2], k = p[3];
    p[0] = static_cast<std::uint8_t>((ye * k + 127) / 255);
    p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    p[3] = 0;
  }
}

// The smallest DCT scaling factor (at most 1) whose result still covers minWidth × minHeight.
tjscalingfactor PickScalingFactor(int width, int height, int minWidth, int minHeight) {
  tjscalingfactor best{1, 1};
  if (minWidth <= 0 && minHeight <= 0) return best;
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    if (TJSCALED(width, f) < minWidth || TJSCALED(height, f) < minHeight) continue;
    if (TJSCALED(width, f) < TJSCALED(width, best)) best = f;
  }
  return best;
}

std::optional<DecodedImage> DecodeJpeg(std::span<const std::uint8_t> data, int minWidth, int minHeight) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  auto info = ReadJpegInfo(handle.get(), data);
  if (!info) return std::nullopt;
  const tjscalingfactor f = PickScalingFactor(info->header.width, info->header.height, minWidth, minHeight);
  const int width = TJSCALED(info->header.width, f);
  const int height = TJSCALED(info->header.height, f);
  // TJFLAG_LIMITSCANS refuses progressive files with an absurd number of scans;
  // TJFLAG_STOPONWARNING makes a truncated or damaged file a failure, not a grey-filled photo.
  const int flags = TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING;
  const bool cmyk = info->colourspace == TJCS_CMYK || info->colourspace == TJCS_YCCK;
  const bool keep24 = info->header.format.bitsPerPixel == 24;
  DecodedImage image{Bitmap(width, height, keep24 ? 24 : 32), info->header.format};
  const int pixelFormat = keep24 ? TJPF_BGR : (cmyk ? TJPF_CMYK : TJPF_BGRX);
  if (tjDecompress2(handle.get(), data.data(), static_cast<unsigned long>(data.size()), image.bitmap.bytes().data(),
                    width, image.bitmap.pitch(), height, pixelFormat, flags) != 0)
    return std::nullopt;
  if (cmyk)
    for (int y = 0; y < height; ++y) CmykToBgrx(image.bitmap.row(y), width);
  return image;
}

// ---- PNG

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

std::optional<ImageHeader> ReadLibpngHeader(PngImage& png, std::span<const std::uint8_t> data) {
  if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size())) return std::nullopt;
  if (!WithinImageLimits(png.image.width, png.image.height)) return std::nullopt;
  const png_uint_32 f = png.image.format;
  SourcePixelFormat format{24, false, false, true};
  if (f & PNG_FORMAT_FLAG_ALPHA) {
    format = {(f & PNG_FORMAT_FLAG_LINEAR) ? 64 : 32, false, true, !(f & PNG_FORMAT_FLAG_LINEAR)};
  } else if ((f & PNG_FORMAT_FLAG_COLORMAP) || !(f & PNG_FORMAT_FLAG_COLOR)) {
    format = {8, true, false, true};
  } else if (f & PNG_FORMAT_FLAG_LINEAR) {
    format = {48, false, false, false};
  }
  return ImageHeader{static_cast<int>(png.image.width), static_cast<int>(png.image.height), format};
}

std::optional<DecodedImage> DecodePng(std::span<const std::uint8_t> data) {
  PngImage png;
  auto header = ReadLibpngHeader(png, data);
  if (!header) return std::nullopt;
  const bool alpha = header->format.alpha;
  const bool keep24 = header->format.bitsPerPixel == 24;
  DecodedImage image{Bitmap(header->width, header->height, keep24 ? 24 : 32, alpha), header->format};
  // Without alpha the fourth byte is filled from an opaque alpha; it is cleared below.
  png.image.format = keep24 ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
  if (!png_image_finish_read(&png.image, nullptr, image.bitmap.bytes().data(), image.bitmap.pitch(), nullptr))
    return std::nullopt;
  if (!alpha && !keep24) {
    for (int y = 0; y < header->height; ++y) {
      std::uint8_t* p = image.bitmap.row(y);
      for (int x = 0; x < header->width; ++x) p[4 * x + 3] = 0;
    }
  }
  return image;
}

}  // namespace

std::optional<DecodedImage> DecodeImage(std::span<const std::uint8_t> data, int minWidth, int minHeight) try {
  // The portable checks refuse what is damaged, over the limits or without the data its
  // header declares before any decoder allocates.
  if (!ReadImageHeader(data) || !image_formats::HoldsDeclaredImage(data)) return std::nullopt;
  switch (image_formats::Sniff(data)) {
    case FileKind::jpeg:
      return DecodeJpeg(data, minWidth, minHeight);
    case FileKind::png:
      return DecodePng(data);
    case FileKind::gif:
      return image_formats::DecodeGif(data);
    case FileKind::bmp:
      return image_formats::DecodeBmp(data);
    case FileKind::unknown:
      break;
  }
  return std::nullopt;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

namespace {

// ---- libjpeg's own interface, for decoding and encoding a band of rows at a time

// Rows decoded or encoded per call: enough for libjpeg's MCU rows, small beside any picture.
constexpr int kBandRows = 16;
// More scans than any real progressive file has: a file with more is a decoding-time bomb.
constexpr int kMaxJpegScans = 500;

struct JpegFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// libjpeg reports failures by calling back; warnings (a truncated or damaged file) fail too,
// as with the TurboJPEG decoder's stop-on-warning flag.
struct JpegErrors {
  jpeg_error_mgr manager{};
  JpegErrors() {
    jpeg_std_error(&manager);
    manager.error_exit = [](j_common_ptr info) {
      char text[JMSG_LENGTH_MAX];
      (*info->err->format_message)(info, text);
      throw JpegFailure(text);
    };
    manager.emit_message = [](j_common_ptr info, int level) {
      if (level < 0) info->err->error_exit(info);
    };
    manager.output_message = [](j_common_ptr) {};
  }
};

struct JpegReader {
  JpegErrors errors;
  jpeg_progress_mgr progress{};
  jpeg_decompress_struct info{};
  explicit JpegReader(std::span<const std::uint8_t> data) {
    info.err = &errors.manager;
    jpeg_create_decompress(&info);
    progress.progress_monitor = [](j_common_ptr common) {
      if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxJpegScans)
        throw JpegFailure("too many scans");
    };
    info.progress = &progress;
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  }
  ~JpegReader() { jpeg_destroy_decompress(&info); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
};

struct JpegWriter {
  JpegErrors errors;
  jpeg_compress_struct info{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  JpegWriter() {
    info.err = &errors.manager;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
  }
  ~JpegWriter() {
    jpeg_destroy_compress(&info);
    std::free(out);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;
};

// Fills `rows` (kBandRows row pointers' worth) with the next rows and returns how many; 0 at the end.
using RowSource = std::function<int(JSAMPROW* rows, int count)>;

// JPEG bytes with the TurboJPEG encoder's settings (4:2:0, the quality's tables, its DCT
// choice), the APP1 payload after the JFIF header when there is one.
std::vector<std::uint8_t> EncodeRows(int width, int height, bool fourBytes, int quality,
                                     std::span<const std::uint8_t> app1, const RowSource& source) {
  JpegWriter writer;
  jpeg_compress_struct& c = writer.info;
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.in_color_space = fourBytes ? JCS_EXT_BGRX : JCS_EXT_BGR;
  c.input_components = fourBytes ? 4 : 3;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  jpeg_set_colorspace(&c, JCS_YCbCr);
  c.comp_info[0].h_samp_factor = 2, c.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = 1, c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  JSAMPROW rows[kBandRows];
  while (c.next_scanline < c.image_height) {
    const int count = source(rows, kBandRows);
    if (count <= 0) throw JpegFailure("rows missing");
    jpeg_write_scanlines(&c, rows, static_cast<JDIMENSION>(count));
  }
  jpeg_finish_compress(&c);
  return std::vector<std::uint8_t>(writer.out, writer.out + writer.size);
}

std::optional<std::vector<std::uint8_t>> EncodeBitmap(const Bitmap& bitmap, int quality,
                                                      std::span<const std::uint8_t> app1) try {
  if (bitmap.empty() || app1.size() > kMaxApp1Bytes) return std::nullopt;
  int next = 0;
  return EncodeRows(bitmap.width(), bitmap.height(), bitmap.bitsPerPixel() == 32, quality, app1,
                    [&](JSAMPROW* rows, int count) {
                      int n = 0;
                      for (; n < count && next < bitmap.height(); ++n, ++next)
                        rows[n] = const_cast<JSAMPROW>(bitmap.row(next));
                      return n;
                    });
} catch (const JpegFailure&) {
  return std::nullopt;
}

// A JPEG decoded a band at a time straight into the encoder: memory is two bands and
// libjpeg's own state, whatever the picture's size.
std::vector<std::uint8_t> TranscodeJpeg(std::span<const std::uint8_t> source, std::span<const std::uint8_t> app1,
                                        int quality) {
  JpegReader reader(source);
  jpeg_decompress_struct& d = reader.info;
  jpeg_read_header(&d, TRUE);
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  const bool grey = d.num_components == 1;
  // The pixels DecodeImage gives: BGR for colour, BGR and a spare byte for grey and CMYK.
  const bool fourBytes = cmyk || grey;
  d.out_color_space = cmyk ? JCS_CMYK : (grey ? JCS_EXT_BGRX : JCS_EXT_BGR);
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  const int width = static_cast<int>(d.output_width);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (fourBytes ? 4 : 3);
  std::vector<std::uint8_t> band(rowBytes * kBandRows);
  std::vector<std::uint8_t> result =
      EncodeRows(width, static_cast<int>(d.output_height), fourBytes, quality, app1, [&](JSAMPROW* rows, int count) {
        for (int i = 0; i < count; ++i) rows[i] = band.data() + rowBytes * i;
        int n = 0;
        while (n < count && d.output_scanline < d.output_height)
          n += static_cast<int>(jpeg_read_scanlines(&d, rows + n, static_cast<JDIMENSION>(count - n)));
        if (cmyk)
          for (int i = 0; i < n; ++i) CmykToBgrx(rows[i], width);
        return n;
      });
  jpeg_finish_decompress(&d);
  return result;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeJpeg(const Bitmap& bitmap, int quality) {
  return EncodeBitmap(bitmap, quality, {});
}

std::optional<std::vector<std::uint8_t>> TranscodeToJpeg(std::span<const std::uint8_t> source,
                                                         std::span<const std::uint8_t> app1, int quality) try {
  if (!ReadImageHeader(source) || !image_formats::HoldsDeclaredImage(source) || app1.size() > kMaxApp1Bytes)
    return std::nullopt;
  if (image_formats::Sniff(source) == FileKind::jpeg) return TranscodeJpeg(source, app1, quality);
  auto image = DecodeImage(source);
  if (!image) return std::nullopt;
  return EncodeBitmap(image->bitmap, quality, app1);
} catch (const JpegFailure&) {
  return std::nullopt;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace platform
