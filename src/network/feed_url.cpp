/*
 * Builds the http URL of a photo feed by joining the host and the path that ServiceFeedOf gives
 * for the list kind, with the encoded login appended when that feed is a user's. The host is
 * looked up again on each call, so nothing is cached here.
 */
#include "network/feed_url.h"

#include <cstdlib>

#include "sources/service/service_feeds.h"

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
  for (unsigned char c : platform::WideToUtf8(value)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char16_t>(c);
    } else {
      // One escape per UTF-8 byte, not per character: "é" is the bytes C3 A9 and becomes "%C3%A9".
      out += u'%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

platform::WString FeedPath(std::int32_t kind, platform::WStringView login) {
  const ServiceFeed& feed = ServiceFeedOf(kind);
  platform::WString path = feed.path;
  if (feed.kind == CollectionKind::user) path += PercentEncodeQueryValue(login);
  return path;
}

platform::WString ServiceFeedUrl(std::int32_t kind, platform::WStringView login) {
  return u"http://" + ExportHost() + FeedPath(kind, login);
}
