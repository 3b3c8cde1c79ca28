// Photo files are outside input: every decoder must refuse damaged files without
// crashing, reading out of bounds or allocating past the header limits.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)platform::ReadImageHeader(bytes);
  (void)platform::DecodeImage(bytes);
  (void)platform::DecodeImage(bytes, 7, 5);  // the DCT-scaled path of JPEG
  return 0;
}
