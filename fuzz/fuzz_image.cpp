// Photo files are outside input: every decoder must refuse damaged files without
// crashing, reading out of bounds or allocating past the header limits.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image_codec.h"

// The fuzzer runs in 256 MiB; a header may declare up to the program's own limit
// of 100 megapixels, whose bitmap alone is 400 MB. Larger pictures are only
// checked up to their header, which is where that limit is enforced.
constexpr long long kMaxFuzzedPixels = 1'000'000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = platform::ReadImageHeader(bytes);
  if (header && static_cast<long long>(header->width) * header->height > kMaxFuzzedPixels) return 0;
  (void)platform::DecodeImage(bytes);
  (void)platform::DecodeImage(bytes, 7, 5);  // the DCT-scaled path of JPEG
  return 0;
}
