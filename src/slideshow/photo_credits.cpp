#include "slideshow/photo_credits.h"

#include "network/url_parts.h"
#include "platform/text.h"

namespace slideshow {
namespace {

constexpr std::uint16_t kImageDescription = 0x010E;
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kArtist = 0x013B;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
// Longest text written: far above any login or URL, far below a segment's 64 KB.
constexpr std::size_t kMaxTextBytes = 4096;
constexpr std::size_t kTiffHeaderBytes = 8;
constexpr std::size_t kEntryBytes = 12;

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::string text;     // ASCII entries
  std::uint16_t value;  // SHORT entries
};

}  // namespace

std::string WithoutUserInfo(std::string_view url) {
  // The downloader's and the log's own reading of a URL's user part.
  return platform::WideToUtf8(WithoutUrlUser(platform::Utf8ToWide(url)));
}

std::vector<std::uint8_t> CreditsExif(const PhotoCredits& credits, std::string_view service, int orientation) {
  std::string description;
  if (!credits.login.empty()) description = "Photo by " + credits.login;
  if (!service.empty()) description += (description.empty() ? "From " : " from ") + std::string(service);
  const std::string url = WithoutUserInfo(credits.url);
  if (!url.empty()) description += (description.empty() ? "" : ": ") + url;

  std::vector<Entry> entries;  // in ascending tag order, as IFD0 requires
  if (!description.empty()) entries.push_back({kImageDescription, kAscii, description.substr(0, kMaxTextBytes), 0});
  if (orientation >= 2 && orientation <= 8)
    entries.push_back({kOrientation, kShort, {}, static_cast<std::uint16_t>(orientation)});
  if (!credits.login.empty()) entries.push_back({kArtist, kAscii, credits.login.substr(0, kMaxTextBytes), 0});

  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  Put32(out, kTiffHeaderBytes);  // IFD0 follows the header
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  // Texts longer than four bytes (with their terminating zero) go after IFD0.
  std::uint32_t dataAt = static_cast<std::uint32_t>(kTiffHeaderBytes + 2 + entries.size() * kEntryBytes + 4);
  std::vector<std::uint8_t> data;
  for (const Entry& e : entries) {
    Put16(out, e.tag);
    Put16(out, e.type);
    if (e.type == kShort) {
      Put32(out, 1);
      Put16(out, e.value);
      Put16(out, 0);
      continue;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(e.text.size() + 1);
    Put32(out, count);
    if (count <= 4) {
      for (std::uint32_t i = 0; i < 4; ++i) out.push_back(i < e.text.size() ? static_cast<std::uint8_t>(e.text[i]) : 0);
      continue;
    }
    Put32(out, dataAt + static_cast<std::uint32_t>(data.size()));
    data.insert(data.end(), e.text.begin(), e.text.end());
    data.push_back(0);
    if (data.size() % 2 != 0) data.push_back(0);  // values start on a word boundary
  }
  Put32(out, 0);  // no IFD1
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace slideshow
