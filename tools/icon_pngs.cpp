// Writes each PNG entry of an icon file as OUTDIR/<size>.png, for the desktop's
// hicolor icon theme (the install step puts them under icons/hicolor/<size>x<size>).
//
//   photoscr-icon-pngs ICON.ico OUTDIR
//
// Entries that are not PNG (old BMP-style images) are skipped; a file that is not
// an icon, or one without any PNG entry, is an error (exit code 1).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Icon directory: 6-byte header, then one 16-byte entry per image.
constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature and the IHDR chunk up to its width.
constexpr size_t kPngWidthEnd = 20;

std::uint32_t Little(const std::vector<unsigned char>& data, size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data[at + static_cast<size_t>(i)];
  return value;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "photoscr-icon-pngs: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: photoscr-icon-pngs ICON.ico OUTDIR");
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (data.size() < kHeaderSize || Little(data, 0, 2) != 0 || Little(data, 2, 2) != 1) {
    return Fail(std::string(argv[1]) + " is not an icon file");
  }
  const std::uint32_t count = Little(data, 4, 2);
  int written = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const size_t entry = kHeaderSize + i * kEntrySize;
    if (entry + kEntrySize > data.size()) return Fail("icon directory cut short");
    const std::uint32_t size = Little(data, entry + 8, 4);
    const std::uint32_t offset = Little(data, entry + 12, 4);
    if (offset > data.size() || size > data.size() - offset) return Fail("icon entry outside the file");
    if (size < kPngWidthEnd || !std::equal(std::begin(kPngSignature), std::end(kPngSignature),
                                                   data.begin() + offset)) {
      continue;
    }
    // The PNG's own header holds the real size (a 256-pixel entry says 0 in the directory).
    const std::uint32_t width = static_cast<std::uint32_t>(data[offset + 16]) << 24 | data[offset + 17] << 16 |
                                data[offset + 18] << 8 | data[offset + 19];
    const std::string path = std::string(argv[2]) + "/" + std::to_string(width) + ".png";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data() + offset), size);
    if (!out) return Fail("cannot write " + path);
    ++written;
  }
  return written > 0 ? 0 : Fail(std::string(argv[1]) + " has no PNG entry");
}
