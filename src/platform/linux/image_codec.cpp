// Photo decoding with libjpeg-turbo (TurboJPEG, with DCT scaling) and libpng after the
// portable header check, GIF and BMP with the portable decoders, JPEG encoding with TurboJPEG.

#include "platform/image_codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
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
  if (cmyk) {
    // Adobe CMYK JPEGs store inverted inks, so each colour is ink × black / 255.
    for (int y = 0; y < height; ++y) {
      std::uint8_t* p = image.bitmap.row(y);
      for (int x = 0; x < width; ++x, p += 4) {
        const unsigned c = p[0], m = p[1], ye = p[2], k = p[3];
        p[0] = static_cast<std::uint8_t>((ye * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[3] = 0;
      }
    }
  }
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
  // The portable header check refuses what is damaged or over the limits before any decoder allocates.
  if (!ReadImageHeader(data)) return std::nullopt;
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

std::optional<std::vector<std::uint8_t>> EncodeJpeg(const Bitmap& bitmap, int quality) {
  if (bitmap.empty()) return std::nullopt;
  TjHandle handle(tjInitCompress());
  if (!handle) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int pixelFormat = bitmap.bitsPerPixel() == 24 ? TJPF_BGR : TJPF_BGRX;
  const int rc = tjCompress2(handle.get(), bitmap.bytes().data(), bitmap.width(), bitmap.pitch(), bitmap.height(),
                             pixelFormat, &out, &size, TJSAMP_420, quality, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (rc != 0 || !out) return std::nullopt;
  return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace platform
