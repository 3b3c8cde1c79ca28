#pragma once
// A public photo feed (RSS 2.0 or Atom) read into photos: each item's image from
// Media RSS (the largest image of media:group or media:content), else an image
// enclosure (RSS enclosure, Atom link rel="enclosure" or content src), else the
// first img in the item's HTML (description, summary or content); URLs resolved
// against the feed's own URL; credits from media:credit, dc:creator or the author.
//
// The XML is read by a small reader of its own (feed_xml.cpp): names with
// prefixes and dots (dc:date.Taken), both quote styles, CDATA and character
// references as UTF-8, no entity declarations and no depth or size beyond the
// limits below. The program's list parser reads neither dotted names nor
// references beyond one byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

// Largest feed read, deepest element nesting, most elements: far above real feeds
// (a few hundred KB, under 10 levels).
inline constexpr std::size_t kMaxFeedBytes = 16u * 1024 * 1024;
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxElements = 500000;

struct Photo {
  std::string url;        // http or https, absolute
  std::string cacheName;  // from the URL: "feed-" and 16 hex digits
  std::string credit;     // the photographer or author
  std::string title;
  std::string date;  // ISO 8601; empty when the item has none that reads as a date
};

struct Result {
  std::vector<Photo> photos;
  std::string error;  // empty on success; "not a photo feed" when no item has an image
};

// Reads the feed text fetched from feedUrl.
[[nodiscard]] Result ReadFeed(std::string_view text, std::string_view feedUrl);

// The cache name of a photo listed under url: "feed-" and the 16 hex digits of a
// 64-bit hash of the URL; empty for anything but an http or https URL.
[[nodiscard]] std::string CacheNameFor(std::string_view url);

// A feed's date as ISO 8601: an ISO 8601 date (Atom, dc:date) as written, an RFC 822
// date (RSS pubDate) as "YYYY-MM-DDTHH:MM:SS" with its offset ("Z" for GMT and UT, none
// for other zone names); empty for anything else.
[[nodiscard]] std::string IsoDate(std::string_view text);

// url resolved against base (absolute, protocol-relative, rooted or relative);
// empty when the result is not http or https.
[[nodiscard]] std::string ResolveUrl(std::string_view url, std::string_view base);

}  // namespace feed
