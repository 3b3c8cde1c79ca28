// Photo decoding and JPEG encoding with GDI+'s flat interface, after the portable
// header checks, so a file over the limits or short of its declared data is refused
// before GDI+ allocates anything, and a JPEG whose segments, tables or scans are damaged
// (or a PNG whose image data fails its checksum) never reaches GDI+'s stream reading. JPEG and PNG go to GDI+; GIF and BMP to the
// portable decoders the Linux build uses too, so those pictures (a BMP's alpha mask,
// a GIF's first frame) come out the same on both.

#include "platform/image_codec.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/common/image_formats.h"

namespace platform {
namespace {

namespace gp = Gdiplus;
namespace flat = Gdiplus::DllExports;

// GDI+ stays started for the life of the process (other threads may still decode
// while it ends).
bool StartGdiplus() {
  static bool started = [] {
    gp::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    return gp::GdiplusStartup(&token, &input, nullptr) == gp::Ok;
  }();
  return started;
}

// An IStream over a copy of the bytes, released when the scope ends.
class MemoryStream {
 public:
  MemoryStream() { CreateStreamOnHGlobal(nullptr, TRUE, &stream_); }
  explicit MemoryStream(std::span<const std::uint8_t> data) : MemoryStream() {
    ULONG written = 0;
    if (stream_ != nullptr &&
        (FAILED(stream_->Write(data.data(), static_cast<ULONG>(data.size()), &written)) || written != data.size())) {
      Release();
    }
    Rewind();
  }
  ~MemoryStream() { Release(); }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  [[nodiscard]] IStream* get() const { return stream_; }

  // Everything written to the stream.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> Bytes() {
    STATSTG stat{};
    if (stream_ == nullptr || FAILED(stream_->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    Rewind();
    ULONG read = 0;
    if (FAILED(stream_->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) || read != bytes.size()) {
      return std::nullopt;
    }
    return bytes;
  }

 private:
  void Rewind() {
    if (stream_ != nullptr) stream_->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  }
  void Release() {
    if (stream_ != nullptr) stream_->Release();
    stream_ = nullptr;
  }

  IStream* stream_ = nullptr;
};

// A GDI+ image, disposed when the scope ends.
struct ImageDeleter {
  void operator()(gp::GpImage* image) const { flat::GdipDisposeImage(image); }
};
using ImageHandle = std::unique_ptr<gp::GpImage, ImageDeleter>;

// The file's pixel format is the one its header declares, read by the portable
// reader with GDI+'s own rules, so the choice of bitmap does not depend on how a
// GDI+ build reports formats it converts while decoding.
std::optional<DecodedImage> DecodeWithGdiplus(std::span<const std::uint8_t> data, const ImageHeader& header) {
  if (!StartGdiplus()) return std::nullopt;
  MemoryStream stream(data);
  if (stream.get() == nullptr) return std::nullopt;
  gp::GpBitmap* decoded = nullptr;
  if (flat::GdipCreateBitmapFromStream(stream.get(), &decoded) != gp::Ok || decoded == nullptr) return std::nullopt;
  ImageHandle image(decoded);
  UINT width = 0, height = 0;
  if (flat::GdipGetImageWidth(decoded, &width) != gp::Ok || flat::GdipGetImageHeight(decoded, &height) != gp::Ok ||
      static_cast<int>(width) != header.width || static_cast<int>(height) != header.height) {
    return std::nullopt;
  }
  DecodedImage result;
  result.format = header.format;
  // A 24-bit picture stays 24-bit, one with alpha becomes 32-bit with alpha, every
  // other (palettes included, which GDI+ expands while locking) 32-bit without.
  gp::PixelFormat target = PixelFormat32bppRGB;
  int depth = 32;
  if (header.format.bitsPerPixel == 24 && !header.format.indexed) {
    target = PixelFormat24bppRGB;
    depth = 24;
  }
  if (result.format.alpha) target = PixelFormat32bppARGB;
  result.bitmap = Bitmap(static_cast<int>(width), static_cast<int>(height), depth, result.format.alpha);
  // The pixels are locked straight into our rows: same layout, top-down.
  gp::BitmapData locked{};
  locked.Width = width;
  locked.Height = height;
  locked.Stride = result.bitmap.pitch();
  locked.PixelFormat = target;
  locked.Scan0 = result.bitmap.row(0);
  const gp::GpRect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  if (flat::GdipBitmapLockBits(decoded, &whole, gp::ImageLockModeRead | gp::ImageLockModeUserInputBuf, target,
                               &locked) != gp::Ok) {
    return std::nullopt;
  }
  flat::GdipBitmapUnlockBits(decoded, &locked);
  if (target == PixelFormat32bppRGB) {
    // GDI+ leaves the fourth byte undefined there; ours is 0 as in every 32-bit bitmap without alpha.
    for (int y = 0; y < result.bitmap.height(); ++y) {
      std::uint8_t* p = result.bitmap.row(y);
      for (int x = 0; x < result.bitmap.width(); ++x) p[x * 4 + 3] = 0;
    }
  }
  return result;
}

// The JPEG encoder: the one whose file name extensions name ".jpg".
std::optional<CLSID> JpegEncoder() {
  static const std::optional<CLSID> encoder = []() -> std::optional<CLSID> {
    if (!StartGdiplus()) return std::nullopt;
    UINT count = 0, bytes = 0;
    if (flat::GdipGetImageEncodersSize(&count, &bytes) != gp::Ok || count == 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(bytes);
    auto* codecs = reinterpret_cast<gp::ImageCodecInfo*>(buffer.data());
    if (flat::GdipGetImageEncoders(count, bytes, codecs) != gp::Ok) return std::nullopt;
    for (UINT i = 0; i < count; ++i) {
      std::wstring extensions = codecs[i].FilenameExtension != nullptr ? codecs[i].FilenameExtension : L"";
      for (wchar_t& c : extensions) c = static_cast<wchar_t>(towupper(c));
      if (extensions.find(L".JPG") != std::wstring::npos) return codecs[i].Clsid;
    }
    return std::nullopt;
  }();
  return encoder;
}

// {1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}, the encoder's quality parameter.
constexpr GUID kEncoderQuality = {0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};

std::optional<std::vector<std::uint8_t>> EncodeWithGdiplus(const Bitmap& bitmap, int quality) {
  if (bitmap.empty()) return std::nullopt;
  const std::optional<CLSID> encoder = JpegEncoder();
  if (!encoder) return std::nullopt;
  gp::GpBitmap* wrapped = nullptr;
  // GDI+ only reads the rows here, though the call takes them as writable.
  auto* scan0 = const_cast<BYTE*>(bitmap.row(0));
  if (flat::GdipCreateBitmapFromScan0(bitmap.width(), bitmap.height(), bitmap.pitch(),
                                      bitmap.bitsPerPixel() == 24 ? PixelFormat24bppRGB : PixelFormat32bppRGB, scan0,
                                      &wrapped) != gp::Ok) {
    return std::nullopt;
  }
  ImageHandle image(wrapped);
  ULONG value = static_cast<ULONG>(quality < 0 ? 0 : quality > 100 ? 100 : quality);
  gp::EncoderParameters parameters{};
  parameters.Count = 1;
  parameters.Parameter[0].Guid = kEncoderQuality;
  parameters.Parameter[0].Type = gp::EncoderParameterValueTypeLong;
  parameters.Parameter[0].NumberOfValues = 1;
  parameters.Parameter[0].Value = &value;
  MemoryStream out;
  if (out.get() == nullptr || flat::GdipSaveImageToStream(wrapped, out.get(), &*encoder, &parameters) != gp::Ok) {
    return std::nullopt;
  }
  return out.Bytes();
}

// The APP1 segment placed after the JFIF header (or after the start marker when the
// encoder wrote none).
std::vector<std::uint8_t> WithApp1(std::vector<std::uint8_t> jpeg, std::span<const std::uint8_t> app1) {
  if (app1.empty() || jpeg.size() < 4) return jpeg;
  std::size_t at = 2;
  if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() >= 6) at = 4 + ((jpeg[4] << 8) | jpeg[5]);
  if (at > jpeg.size()) return jpeg;
  const std::size_t length = app1.size() + 2;
  const std::uint8_t head[] = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  std::vector<std::uint8_t> segment(head, head + sizeof head);
  segment.insert(segment.end(), app1.begin(), app1.end());
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
  return jpeg;
}

}  // namespace

// GDI+ decodes at the full size: the minimum size a JPEG could be scaled down to
// is not used here (the slideshow's own scaler makes the picture fit).
std::optional<DecodedImage> DecodeImage(std::span<const std::uint8_t> data, int, int) try {
  const std::optional<ImageHeader> header = ReadImageHeader(data);
  if (!header || !image_formats::HoldsDeclaredImage(data)) return std::nullopt;
  switch (image_formats::Sniff(data)) {
    case image_formats::FileKind::jpeg:  // its structure was walked whole first (HoldsDeclaredImage)
    case image_formats::FileKind::png:
      return DecodeWithGdiplus(data, *header);
    case image_formats::FileKind::gif:
      return image_formats::DecodeGif(data);
    case image_formats::FileKind::bmp:
      return image_formats::DecodeBmp(data);
    case image_formats::FileKind::unknown:
      break;
  }
  return std::nullopt;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> EncodeJpeg(const Bitmap& bitmap, int quality) try {
  return EncodeWithGdiplus(bitmap, quality);
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> TranscodeToJpeg(std::span<const std::uint8_t> source,
                                                         std::span<const std::uint8_t> app1, int quality) try {
  if (app1.size() > kMaxApp1Bytes) return std::nullopt;
  const std::optional<DecodedImage> image = DecodeImage(source);
  if (!image) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> jpeg = EncodeWithGdiplus(image->bitmap, quality);
  if (!jpeg) return std::nullopt;
  return WithApp1(std::move(*jpeg), app1);
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace platform
