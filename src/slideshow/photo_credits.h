#pragma once
// The credits a saved photo carries: who took it, where it came from and the photo
// service, written as EXIF tags of IFD0 (Artist, ImageDescription) and the date it
// was taken (DateTimeOriginal of the Exif IFD) in the payload of an APP1 segment that
// the image codec puts after the JPEG's JFIF header. Portable code: every backend
// only inserts the bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace slideshow {

// What the photo list says about a photo, 8-bit (UTF-8) as the list holds it.
struct PhotoCredits {
  std::string login;        // the author's login; empty when the list names none
  std::string url;          // the photo's page or image URL; empty when unknown
  std::string description = {};  // the photo's own description; empty when none
  std::uint32_t dateTaken = 0;  // YYYYMMDD; 0 when unknown
};

// The host of an http(s) URL ("photos.example"), or nothing for anything else.
[[nodiscard]] std::string HostOf(std::string_view url);

// The URL without a user name or password ("http://user:secret@host/a" gives
// "http://host/a"); other text unchanged.
[[nodiscard]] std::string WithoutUserInfo(std::string_view url);

// The APP1 payload ("Exif", a big-endian TIFF block with IFD0): Artist = the login,
// ImageDescription = "Photo by <login> from <service>: <url>" (parts without a value
// left out, the URL without user information), followed by " — <description>" when
// the photo has one, Orientation when `orientation` is 2..8 so a viewer turns the
// saved pixels as the slideshow did, and an Exif IFD with DateTimeOriginal
// ("YYYY:MM:DD 00:00:00") when the date is known. Each text is cut to 4096 bytes, so
// the payload always fits a segment.
[[nodiscard]] std::vector<std::uint8_t> CreditsExif(const PhotoCredits& credits, std::string_view service,
                                                    int orientation);

}  // namespace slideshow
