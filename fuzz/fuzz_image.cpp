// Photo files are outside input: every decoder must refuse damaged files without
// crashing, reading out of bounds or allocating past what the data can hold.
// Everything up to the program's own limit of 100 megapixels is decoded: a header
// whose data cannot fill it is refused before any pixel memory is allocated, so the
// fuzzer's 256 MiB are enough.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)platform::ReadImageHeader(bytes);
  (void)platform::DecodeImage(bytes);
  (void)platform::DecodeImage(bytes, 7, 5);  // the DCT-scaled path of JPEG
  (void)platform::TranscodeToJpeg(bytes);    // the full-size path of saving a photo
  return 0;
}
