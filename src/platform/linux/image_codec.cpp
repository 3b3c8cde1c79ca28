// Photo decoding with libjpeg-turbo (with DCT scaling) and libpng after the portable
// checks, GIF and BMP with the portable decoders, JPEG encoding with libjpeg-turbo. Every
// decoder hands its rows to a sink, so a picture larger than what the caller needs is
// reduced while it arrives and a saved photo is encoded as it is decoded.

#include "platform/image_codec.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/common/image_formats.h"
#include "platform/common/image_rows.h"

namespace platform {
namespace {

using image_formats::BitmapSink;
using image_formats::FileKind;
using image_formats::ReducingSink;
using image_formats::RowSink;

// ---- libjpeg: errors

// Rows decoded per call: enough for libjpeg's MCU rows, small beside any picture.
constexpr int kBandRows = 16;

struct CodecFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// libjpeg reports failures by calling back. Of its warnings, those that say the coded data
// ran out or is damaged (a truncated file, a scan cut short by a marker, a bad code) fail
// too, so such a photo is refused rather than shown half grey; any other warning (stray
// bytes before a marker, an odd header field) leaves a picture that decoded whole.
bool DataMissingOrDamaged(int code) {
  return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC || code == JWRN_HUFF_BAD_CODE ||
         code == JWRN_ARITH_BAD_CODE;
}

struct JpegErrors {
  jpeg_error_mgr manager{};
  JpegErrors() {
    jpeg_std_error(&manager);
    manager.error_exit = [](j_common_ptr info) {
      char text[JMSG_LENGTH_MAX];
      (*info->err->format_message)(info, text);
      throw CodecFailure(text);
    };
    manager.emit_message = [](j_common_ptr info, int level) {
      if (level < 0 && DataMissingOrDamaged(info->err->msg_code)) info->err->error_exit(info);
    };
    manager.output_message = [](j_common_ptr) {};
  }
};

// ---- JPEG decoding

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

// DCT scaling decodes a JPEG at k/8 of its size for k in 1..8 (sides rounded up).
constexpr int kDctEighths = 8;

int DctScaled(int side, int eighths) { return (side * eighths + kDctEighths - 1) / kDctEighths; }

// The smallest DCT scale (in eighths, at most 8/8) whose result keeps the decoding headroom
// over minWidth × minHeight (image_formats::KeepsHeadroom: 3/2 of it on both sides).
int PickDctEighths(int width, int height, int minWidth, int minHeight) {
  if (minWidth <= 0 && minHeight <= 0) return kDctEighths;
  for (int k = 1; k < kDctEighths; ++k)
    if (image_formats::KeepsHeadroom(DctScaled(width, k), minWidth) &&
        image_formats::KeepsHeadroom(DctScaled(height, k), minHeight))
      return k;
  return kDctEighths;
}

// The coefficients of a progressive (or multi-scan) JPEG, which libjpeg keeps from the
// first scan to the last, held compactly: libjpeg asks its memory manager for "virtual"
// arrays of 8 × 8 blocks and reaches them a few block rows at a time, so the manager here
// gives it a window of decoded rows and keeps every other row coded: per block, its
// non-zero coefficients in zig-zag order, each after the count of zeros before it (most
// coefficients of a photo are zero, nearly all in the early scans). A row that would code
// larger is kept as it is, so memory never exceeds libjpeg's own arrays. A 24 MP 4:4:4
// progressive photo needs 144 MB in libjpeg's arrays; see images_bench --memory for its
// figure here.
class CompactCoefficients {
 public:
  // Takes over the block arrays of `d`'s memory manager; `d->client_data` must point here.
  void Install(j_decompress_ptr d) {
    original_ = *d->mem;
    d->mem->request_virt_barray = &Request;
    d->mem->realize_virt_arrays = &Realize;
    d->mem->access_virt_barray = &Access;
    d->mem->free_pool = &FreePool;
    d->mem->self_destruct = &SelfDestruct;
  }

 private:
  struct Array {
    JDIMENSION blocksPerRow = 0, rows = 0, maxAccess = 0;
    std::vector<std::vector<std::uint8_t>> stored;  // each block row coded; empty while all zero
    std::vector<JCOEF> window;                      // the rows handed out, decoded (64 a block)
    std::vector<JBLOCKROW> pointers;
    JDIMENSION start = 0, count = 0;  // the rows in the window
    bool dirty = false;               // the window was handed out writable
  };

  // Row codings: the first byte says which.
  static constexpr std::uint8_t kCoded = 0, kPlain = 1;
  // In a coded row, a byte below 64 is a run of zeros then an 8-bit value, 64 + run a
  // 16-bit one (little-endian), kEndOfBlock the end of a block's non-zero coefficients.
  static constexpr std::uint8_t kWide = 64, kEndOfBlock = 128;
  static constexpr int kZigZag[DCTSIZE2] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

  static CompactCoefficients& Of(j_common_ptr c) { return *static_cast<CompactCoefficients*>(c->client_data); }

  static jvirt_barray_ptr Request(j_common_ptr c, int pool, boolean, JDIMENSION blocksPerRow, JDIMENSION rows,
                                  JDIMENSION maxAccess) {
    if (pool != JPOOL_IMAGE) throw CodecFailure("coefficients outside the image pool");
    auto array = std::make_unique<Array>();
    array->blocksPerRow = blocksPerRow, array->rows = rows, array->maxAccess = maxAccess;
    auto& arrays = Of(c).arrays_;
    arrays.push_back(std::move(array));
    return reinterpret_cast<jvirt_barray_ptr>(arrays.back().get());
  }

  static void Realize(j_common_ptr c) {
    CompactCoefficients& self = Of(c);
    self.original_.realize_virt_arrays(c);  // its sample arrays
    for (auto& array : self.arrays_) {
      if (!array->window.empty()) continue;
      array->stored.assign(array->rows, {});
      const std::size_t rowCoefficients = static_cast<std::size_t>(array->blocksPerRow) * DCTSIZE2;
      array->window.resize(array->maxAccess * rowCoefficients);
      array->pointers.resize(array->maxAccess);
      for (JDIMENSION i = 0; i < array->maxAccess; ++i)
        array->pointers[i] = reinterpret_cast<JBLOCKROW>(array->window.data() + i * rowCoefficients);
    }
  }

  static JBLOCKARRAY Access(j_common_ptr, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count,
                            boolean writable) {
    Array& array = *reinterpret_cast<Array*>(handle);
    if (count > array.maxAccess || start > array.rows || count > array.rows - start || array.window.empty())
      throw CodecFailure("coefficient rows out of range");
    if (start != array.start || count != array.count) {
      Store(array);
      array.start = start, array.count = count;
      for (JDIMENSION i = 0; i < count; ++i) Load(array.stored[start + i], array.pointers[i], array.blocksPerRow);
    }
    array.dirty = array.dirty || writable;
    return array.pointers.data();
  }

  // Codes the window's rows back when it was handed out writable.
  static void Store(Array& array) {
    if (!array.dirty) return;
    for (JDIMENSION i = 0; i < array.count; ++i) Code(array.pointers[i], array.blocksPerRow, array.stored[array.start + i]);
    array.dirty = false;
  }

  static void Code(const JBLOCKROW row, JDIMENSION blocks, std::vector<std::uint8_t>& out) {
    out.clear();
    out.push_back(kCoded);
    bool any = false;
    for (JDIMENSION b = 0; b < blocks; ++b) {
      const JCOEF* block = row[b];
      int run = 0;
      for (int k = 0; k < DCTSIZE2; ++k) {
        const int value = block[kZigZag[k]];
        if (value == 0) {
          ++run;
          continue;
        }
        any = true;
        if (value >= -128 && value <= 127) {
          out.push_back(static_cast<std::uint8_t>(run));
          out.push_back(static_cast<std::uint8_t>(value));
        } else {
          out.push_back(static_cast<std::uint8_t>(kWide + run));
          out.push_back(static_cast<std::uint8_t>(value & 0xFF));
          out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        }
        run = 0;
      }
      out.push_back(kEndOfBlock);
    }
    const std::size_t plainBytes = static_cast<std::size_t>(blocks) * sizeof(JBLOCK);
    if (!any) {
      out.clear();
    } else if (out.size() > plainBytes + 1) {
      out.assign(1, kPlain);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(row);
      out.insert(out.end(), bytes, bytes + plainBytes);
    }
    out.shrink_to_fit();
  }

  static void Load(const std::vector<std::uint8_t>& in, JBLOCKROW row, JDIMENSION blocks) {
    const std::size_t plainBytes = static_cast<std::size_t>(blocks) * sizeof(JBLOCK);
    if (!in.empty() && in[0] == kPlain) {
      std::memcpy(row, in.data() + 1, plainBytes);
      return;
    }
    std::memset(row, 0, plainBytes);
    std::size_t at = 1;
    for (JDIMENSION b = 0; b < blocks && at < in.size(); ++b) {
      JCOEF* block = row[b];
      int k = 0;
      while (in[at] != kEndOfBlock) {
        const std::uint8_t token = in[at++];
        k += token & (kWide - 1);
        if (token & kWide) {
          block[kZigZag[k]] = static_cast<JCOEF>(in[at] | (in[at + 1] << 8));
          at += 2;
        } else {
          block[kZigZag[k]] = static_cast<JCOEF>(static_cast<std::int8_t>(in[at++]));
        }
        ++k;
      }
      ++at;
    }
  }

  static void FreePool(j_common_ptr c, int pool) {
    CompactCoefficients& self = Of(c);
    if (pool == JPOOL_IMAGE) self.arrays_.clear();
    self.original_.free_pool(c, pool);
  }

  static void SelfDestruct(j_common_ptr c) {
    CompactCoefficients& self = Of(c);
    self.arrays_.clear();
    self.original_.self_destruct(c);
  }

  jpeg_memory_mgr original_{};
  std::vector<std::unique_ptr<Array>> arrays_;
};

struct JpegReader {
  JpegErrors errors;
  jpeg_progress_mgr progress{};
  CompactCoefficients coefficients;
  jpeg_decompress_struct info{};
  explicit JpegReader(std::span<const std::uint8_t> data) {
    info.err = &errors.manager;
    jpeg_create_decompress(&info);
    info.client_data = &coefficients;
    coefficients.Install(&info);
    progress.progress_monitor = [](j_common_ptr common) {
      if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxJpegScans)
        throw CodecFailure("too many scans");
    };
    info.progress = &progress;
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  }
  ~JpegReader() { jpeg_destroy_decompress(&info); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
};

// The JPEG at `eighths`/8 of its size, a band of rows at a time: BGR for colour, BGR and a
// spare byte for grey and CMYK. Throws CodecFailure for a damaged file.
void DecodeJpegRows(std::span<const std::uint8_t> data, int eighths, RowSink& sink) {
  JpegReader reader(data);
  jpeg_decompress_struct& d = reader.info;
  jpeg_read_header(&d, TRUE);
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  const bool fourBytes = cmyk || d.num_components == 1;
  d.out_color_space = cmyk ? JCS_CMYK : (fourBytes ? JCS_EXT_BGRX : JCS_EXT_BGR);
  d.dct_method = JDCT_ISLOW;
  d.scale_num = static_cast<unsigned>(eighths);
  d.scale_denom = kDctEighths;
  jpeg_start_decompress(&d);
  const int width = static_cast<int>(d.output_width);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (fourBytes ? 4 : 3);
  std::vector<std::uint8_t> band(rowBytes * kBandRows);
  JSAMPROW rows[kBandRows];
  for (int i = 0; i < kBandRows; ++i) rows[i] = band.data() + rowBytes * i;
  sink.Start(width, static_cast<int>(d.output_height), fourBytes ? 4 : 3, false);
  while (d.output_scanline < d.output_height) {
    const int n = static_cast<int>(jpeg_read_scanlines(&d, rows, kBandRows));
    for (int i = 0; i < n; ++i) {
      if (cmyk) CmykToBgrx(rows[i], width);
      sink.Row(rows[i]);
    }
  }
  jpeg_finish_decompress(&d);
}

// ---- PNG decoding

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  explicit PngReader(std::span<const std::uint8_t> bytes) : data(bytes) {
    png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp, png_const_charp text) { throw CodecFailure(text); },
        [](png_structp, png_const_charp) {});
    if (!png) throw std::bad_alloc();
    info = png_create_info_struct(png);
    if (!info) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      throw std::bad_alloc();
    }
    png_set_read_fn(png, this, [](png_structp p, png_bytep out, png_size_t n) {
      auto* self = static_cast<PngReader*>(png_get_io_ptr(p));
      if (self->data.size() - self->pos < n) throw CodecFailure("PNG data cut off");
      std::memcpy(out, self->data.data() + self->pos, n);
      self->pos += n;
    });
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
};

// A 16-bit sample (big-endian, as libpng hands it) rounded to 8 bits.
std::uint8_t Reduce16(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((((p[0] << 8) | p[1]) * 255u + 32895u) >> 16);
}

// The seven passes of Adam7 interlacing: first column and row, and the steps between.
struct Adam7Pass {
  int x0, y0, dx, dy;
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// A PNG's pixels with libpng's row reading: 8-bit BGR, or BGR with alpha or a spare byte as
// the header's format says. The samples are the stored values: no gAMA, cHRM, sRGB or
// iCCP chunk is applied, and a 16-bit file without colour information is not taken as
// linear light. That is how the reference decoders of the ecosystem and GDI+ show PNGs, so
// a picture looks the same on both platforms and at every size (the whole-bitmap and the
// reducing paths read it alike). 16-bit samples come from libpng as they are and are
// rounded to 8 bits here: Debian 12's libpng scrambles the rows of interlaced 16-bit files
// when it strips them itself. Non-interlaced rows go to `sink` as they arrive; the passes
// of an interlaced file are put together in `whole` (width × height at the output depth),
// which is then the picture. Throws CodecFailure for a damaged file.
void ReadPng(std::span<const std::uint8_t> data, const ImageHeader& header, RowSink* sink, Bitmap* whole) {
  PngReader reader(data);
  png_read_info(reader.png, reader.info);
  const bool interlaced = png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE;
  const int colourType = png_get_color_type(reader.png, reader.info);
  const bool sixteen = png_get_bit_depth(reader.png, reader.info) == 16;
  png_set_expand(reader.png);  // palette to colours, small grey depths to 8 bits, transparency to alpha
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(reader.png);
  png_set_bgr(reader.png);
  const bool alpha = header.format.alpha;
  const int bytes = header.format.bitsPerPixel == 24 ? 3 : 4;
  if (!alpha && bytes == 4) png_set_filler(reader.png, 0, PNG_FILLER_AFTER);
  png_read_update_info(reader.png, reader.info);
  const int sampleBytes = sixteen ? 2 : 1;
  const std::size_t rowBytes = static_cast<std::size_t>(header.width) * bytes * sampleBytes;
  if (png_get_rowbytes(reader.png, reader.info) != rowBytes) throw CodecFailure("unexpected PNG row size");
  std::vector<std::uint8_t> stored(rowBytes), row(static_cast<std::size_t>(header.width) * bytes);
  // Pixel `count` of the stored row at out[0], out[step], ... (8 bits a sample); a filler
  // byte is 0 whatever its depth.
  auto place = [&](std::uint8_t* out, int count, int step) {
    for (int x = 0; x < count; ++x, out += static_cast<std::ptrdiff_t>(step) * bytes) {
      const std::uint8_t* in = stored.data() + static_cast<std::size_t>(x) * bytes * sampleBytes;
      for (int c = 0; c < bytes; ++c) out[c] = sixteen ? Reduce16(in + 2 * c) : in[c];
      if (!alpha && bytes == 4) out[3] = 0;
    }
  };
  if (!interlaced) {
    sink->Start(header.width, header.height, bytes, alpha);
    for (int y = 0; y < header.height; ++y) {
      png_read_row(reader.png, stored.data(), nullptr);
      if (!sixteen) {  // libpng's row is the sink's already (its filler is 0)
        sink->Row(stored.data());
        continue;
      }
      place(row.data(), header.width, 1);
      sink->Row(row.data());
    }
    return;
  }
  *whole = Bitmap(header.width, header.height, bytes * 8, alpha);
  for (const Adam7Pass& pass : kAdam7) {
    const int columns = (header.width - pass.x0 + pass.dx - 1) / pass.dx;
    if (columns <= 0 || pass.y0 >= header.height) continue;  // libpng skips an empty pass
    for (int y = pass.y0; y < header.height; y += pass.dy) {
      png_read_row(reader.png, stored.data(), nullptr);
      place(whole->row(y) + static_cast<std::size_t>(pass.x0) * bytes, columns, pass.dx);
    }
  }
}

// True when the PNG's rows come in seven interlaced passes (the last byte of IHDR), so
// they cannot be handed on one by one.
constexpr std::size_t kPngInterlaceByte = 28;
bool InterlacedPng(std::span<const std::uint8_t> data) {
  return image_formats::Sniff(data) == FileKind::png && data.size() > kPngInterlaceByte &&
         data[kPngInterlaceByte] != 0;
}

// A PNG row by row into `sink`; an interlaced one is put together whole first.
void DecodePngRows(std::span<const std::uint8_t> data, const ImageHeader& header, RowSink& sink) {
  Bitmap whole;
  ReadPng(data, header, &sink, &whole);
  if (whole.empty()) return;
  sink.Start(whole.width(), whole.height(), whole.bytesPerPixel(), whole.hasAlpha());
  for (int y = 0; y < whole.height(); ++y) sink.Row(whole.row(y));
}

// ---- JPEG encoding

// The encoder's output grows in a vector of ours, so nothing is left to libjpeg when
// encoding stops half-way.
struct JpegWriter {
  JpegErrors errors;
  jpeg_compress_struct info{};
  jpeg_destination_mgr destination{};
  std::vector<std::uint8_t> bytes;
  JpegWriter() {
    info.err = &errors.manager;
    jpeg_create_compress(&info);
    destination.init_destination = [](j_compress_ptr c) {
      auto& self = Of(c);
      self.bytes.resize(kFirstOutputBytes);
      self.destination.next_output_byte = self.bytes.data();
      self.destination.free_in_buffer = self.bytes.size();
    };
    destination.empty_output_buffer = [](j_compress_ptr c) -> boolean {
      auto& self = Of(c);
      const std::size_t used = self.bytes.size();
      self.bytes.resize(used * 2);
      self.destination.next_output_byte = self.bytes.data() + used;
      self.destination.free_in_buffer = self.bytes.size() - used;
      return TRUE;
    };
    destination.term_destination = [](j_compress_ptr c) {
      auto& self = Of(c);
      self.bytes.resize(self.bytes.size() - self.destination.free_in_buffer);
    };
    info.dest = &destination;
    info.client_data = this;
  }
  ~JpegWriter() { jpeg_destroy_compress(&info); }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

 private:
  static constexpr std::size_t kFirstOutputBytes = 64 * 1024;
  static JpegWriter& Of(j_compress_ptr c) { return *static_cast<JpegWriter*>(c->client_data); }
};

// Encodes rows as they come, with the settings the program always saved with (TurboJPEG's:
// 4:2:0, the quality's tables, its DCT choice); the APP1 payload, when there is one,
// follows the JFIF header. Throws CodecFailure when encoding fails.
class JpegEncodingSink final : public RowSink {
 public:
  JpegEncodingSink(int quality, std::span<const std::uint8_t> app1) : quality_(quality), app1_(app1) {}

  void Start(int width, int height, int bytesPerPixel, bool) override {
    jpeg_compress_struct& c = writer_.info;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.in_color_space = bytesPerPixel == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    c.input_components = bytesPerPixel;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality_, TRUE);
    c.dct_method = quality_ >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&c, JCS_YCbCr);
    c.comp_info[0].h_samp_factor = 2, c.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = 1, c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    if (!app1_.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1_.data(), static_cast<unsigned>(app1_.size()));
    started_ = true;
  }

  void Row(const std::uint8_t* pixels) override {
    JSAMPROW row = const_cast<JSAMPROW>(pixels);
    jpeg_write_scanlines(&writer_.info, &row, 1);
  }

  // The JPEG bytes once every row has been written.
  [[nodiscard]] std::vector<std::uint8_t> Finish() {
    if (!started_ || writer_.info.next_scanline < writer_.info.image_height) throw CodecFailure("rows missing");
    jpeg_finish_compress(&writer_.info);
    return std::move(writer_.bytes);
  }

 private:
  JpegWriter writer_;
  int quality_;
  std::span<const std::uint8_t> app1_;
  bool started_ = false;
};

void FeedBitmap(const Bitmap& bitmap, RowSink& sink) {
  sink.Start(bitmap.width(), bitmap.height(), bitmap.bytesPerPixel(), bitmap.hasAlpha());
  for (int y = 0; y < bitmap.height(); ++y) sink.Row(bitmap.row(y));
}

// ---- both

// Decodes into `sink` at full size (JPEG: `eighths`/8 of it); the pixel format, or nothing
// when the file is damaged or cannot be decoded row by row.
std::optional<SourcePixelFormat> DecodeRows(std::span<const std::uint8_t> data, const ImageHeader& header, int eighths,
                                            RowSink& sink) {
  switch (image_formats::Sniff(data)) {
    case FileKind::jpeg:
      DecodeJpegRows(data, eighths, sink);
      return header.format;
    case FileKind::png:
      if (InterlacedPng(data) && dynamic_cast<BitmapSink*>(&sink) != nullptr) {
        // The passes are put together in the bitmap itself, not in a copy of it.
        Bitmap whole;
        ReadPng(data, header, nullptr, &whole);
        static_cast<BitmapSink&>(sink).Adopt(std::move(whole));
      } else {
        DecodePngRows(data, header, sink);
      }
      return header.format;
    case FileKind::gif:
      return image_formats::DecodeGifRows(data, sink);
    case FileKind::bmp:
      return image_formats::DecodeBmpRows(data, sink);
    case FileKind::unknown:
      break;
  }
  return std::nullopt;
}

// The portable checks refuse what is damaged, over the limits or without the data its
// header declares before any decoder allocates.
std::optional<ImageHeader> CheckedHeader(std::span<const std::uint8_t> data) {
  auto header = ReadImageHeader(data);
  if (!header || !image_formats::HoldsDeclaredImage(data)) return std::nullopt;
  return header;
}

int BytesPerPixel(const ImageHeader& header) { return header.format.bitsPerPixel == 24 ? 3 : 4; }

}  // namespace

std::optional<DecodedImage> DecodeImage(std::span<const std::uint8_t> data, int minWidth, int minHeight) try {
  const auto header = CheckedHeader(data);
  if (!header) return std::nullopt;
  const bool jpeg = image_formats::Sniff(data) == FileKind::jpeg;
  const int eighths = jpeg ? PickDctEighths(header->width, header->height, minWidth, minHeight) : kDctEighths;
  const int width = DctScaled(header->width, eighths), height = DctScaled(header->height, eighths);
  const int factor = image_formats::ReductionFactor(width, height, BytesPerPixel(*header), minWidth, minHeight);
  if (factor == 1) {
    BitmapSink sink;
    const auto format = DecodeRows(data, *header, eighths, sink);
    if (!format || !sink.Complete()) return std::nullopt;
    return DecodedImage{sink.Take(), *format};
  }
  ReducingSink sink(factor);
  const auto format = DecodeRows(data, *header, eighths, sink);
  if (!format || !sink.Complete()) return std::nullopt;
  return DecodedImage{sink.Take(), *format};
} catch (const CodecFailure&) {
  return std::nullopt;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> EncodeJpeg(const Bitmap& bitmap, int quality) try {
  if (bitmap.empty()) return std::nullopt;
  JpegEncodingSink sink(quality, {});
  FeedBitmap(bitmap, sink);
  return sink.Finish();
} catch (const CodecFailure&) {
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> TranscodeToJpeg(std::span<const std::uint8_t> source,
                                                         std::span<const std::uint8_t> app1, int quality) try {
  if (app1.size() > kMaxApp1Bytes) return std::nullopt;
  const auto header = CheckedHeader(source);
  if (!header) return std::nullopt;
  JpegEncodingSink sink(quality, app1);
  if (!DecodeRows(source, *header, kDctEighths, sink)) return std::nullopt;
  return sink.Finish();
} catch (const CodecFailure&) {
  return std::nullopt;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace platform
