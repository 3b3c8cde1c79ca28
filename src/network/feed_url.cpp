/*
 * Supplies the host and the path with query that the downloader joins into a feed URL. The
 * environment is read on each call, so nothing is cached here.
 */
#include "network/feed_url.h"

#include <cstdlib>

#ifndef PHOTOSCR_EXPORT_HOST_DEFAULT
#define PHOTOSCR_EXPORT_HOST_DEFAULT "export.tarvik.example"
#endif

platform::WString ExportHost() {
  const char* overridden = std::getenv("PHOTOSCR_EXPORT_HOST");
  if (overridden != nullptr && *overridden != '\0') return platform::Utf8ToWide(overridden);
  return platform::Utf8ToWide(PHOTOSCR_EXPORT_HOST_DEFAULT);
}

platform::WString PercentEncodeQueryValue(platform::WStringView value) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  platform::WString out;
  // Encoding goes byte by byte, so one non-ASCII letter yields several escapes: é becomes %C3%A9.
  // The unsigned type keeps bytes above 127 positive, so both kHex indexes stay within 0 to 15.
  for (unsigned char c : platform::WideToUtf8(value)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char16_t>(c);
    } else {
      out += u'%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

platform::WString FeedPath(std::int32_t kind, platform::WStringView login) {
  switch (kind) {
    case 2: return u"/export/slideshow-recent100.xml";
    case 3: return u"/export/scr-photos.xml?author=" + PercentEncodeQueryValue(login);
    default: return u"/export/slideshow-best50.xml";
  }
}
