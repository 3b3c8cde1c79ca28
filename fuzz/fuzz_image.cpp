// Photo files are outside input: every decoder must refuse damaged files without
// crashing, reading out of bounds or allocating past what the data can hold.
// Everything up to the program's own limit of 100 megapixels is decoded: a header
// whose data cannot fill it is refused before any pixel memory is allocated, so the
// fuzzer's 256 MiB are enough.
//
// Each input is decoded along every path that differs for it, and only those: the time
// of an input goes mostly to making its bitmaps (a 35-byte GIF may fill a 16 MB screen),
// and a second decode of the same bitmap would only double it against the time-out.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/common/image_formats.h"
#include "platform/common/image_rows.h"
#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = platform::ReadImageHeader(bytes);
  (void)platform::ExceededImageLimit(bytes);
  // A picture whose whole bitmap would be over the decode budget is reduced while its rows
  // arrive when a small one is wanted (as for a slide); at full size only saving reads it,
  // row by row. A JPEG is DCT-scaled when a small one is wanted.
  const bool large = header && static_cast<std::size_t>(platform::Bitmap::RowPitch(header->width, 32)) *
                                       static_cast<std::size_t>(header->height) >
                                   platform::image_formats::kFullDecodeBudgetBytes;
  const bool jpeg = platform::image_formats::Sniff(bytes) == platform::image_formats::FileKind::jpeg;
  if (large || jpeg) (void)platform::DecodeImage(bytes, 7, 5);
  if (!large) (void)platform::DecodeImage(bytes);
  (void)platform::TranscodeToJpeg(bytes);  // the full-size path of saving a photo
  return 0;
}
