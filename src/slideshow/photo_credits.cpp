#include "slideshow/photo_credits.h"

#include <cstdio>

#include "network/url_parts.h"
#include "platform/text.h"

namespace slideshow {
namespace {

constexpr std::uint16_t kImageDescription = 0x010E;
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kArtist = 0x013B;
constexpr std::uint16_t kExifIfd = 0x8769;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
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
  std::uint32_t value;  // SHORT and LONG entries
};

// Writes one IFD at `at` (its offset in the TIFF block) into out: the count, the
// entries, the next-IFD offset 0, then the texts that do not fit an entry.
void PutIfd(std::vector<std::uint8_t>& out, std::uint32_t at, const std::vector<Entry>& entries) {
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  // Texts longer than four bytes (with their terminating zero) go after the IFD.
  const std::uint32_t dataAt = static_cast<std::uint32_t>(at + 2 + entries.size() * kEntryBytes + 4);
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
    if (e.type == kLong) {
      Put32(out, 1);
      Put32(out, e.value);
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
  Put32(out, 0);  // no further IFD
  out.insert(out.end(), data.begin(), data.end());
}

// The bytes PutIfd writes for entries.
std::uint32_t IfdBytes(const std::vector<Entry>& entries) {
  std::uint32_t bytes = static_cast<std::uint32_t>(2 + entries.size() * kEntryBytes + 4);
  for (const Entry& e : entries) {
    if (e.type == kAscii && e.text.size() + 1 > 4) bytes += static_cast<std::uint32_t>((e.text.size() + 2) / 2 * 2);
  }
  return bytes;
}

// "YYYY:MM:DD 00:00:00" for a YYYYMMDD date; nothing for 0 or a date that is none.
std::string ExifDate(std::uint32_t date) {
  const std::uint32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return {};
  char text[20];
  std::snprintf(text, sizeof text, "%04u:%02u:%02u 00:00:00", static_cast<unsigned>(year),
                static_cast<unsigned>(month), static_cast<unsigned>(day));
  return text;
}

}  // namespace

std::string HostOf(std::string_view url) {
  UrlParts parts;
  platform::Status error = platform::kSuccess;
  if (!CrackUrl(platform::Utf8ToWide(url), parts, error)) return {};
  return platform::WideToUtf8(parts.host);
}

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

  if (!credits.description.empty()) description += (description.empty() ? "" : " \u2014 ") + credits.description;

  std::vector<Entry> entries;  // in ascending tag order, as an IFD requires
  if (!description.empty()) entries.push_back({kImageDescription, kAscii, description.substr(0, kMaxTextBytes), 0});
  if (orientation >= 2 && orientation <= 8)
    entries.push_back({kOrientation, kShort, {}, static_cast<std::uint32_t>(orientation)});
  if (!credits.login.empty()) entries.push_back({kArtist, kAscii, credits.login.substr(0, kMaxTextBytes), 0});
  std::vector<Entry> exif;
  if (const std::string date = ExifDate(credits.dateTaken); !date.empty()) {
    exif.push_back({kDateTimeOriginal, kAscii, date, 0});
    // The Exif IFD follows IFD0 and its texts.
    entries.push_back({kExifIfd, kLong, {}, 0});
    entries.back().value = static_cast<std::uint32_t>(kTiffHeaderBytes) + IfdBytes(entries);
  }

  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  Put32(out, kTiffHeaderBytes);  // IFD0 follows the header
  PutIfd(out, kTiffHeaderBytes, entries);
  if (!exif.empty()) PutIfd(out, entries.back().value, exif);
  return out;
}

}  // namespace slideshow
