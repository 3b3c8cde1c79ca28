/*
 * Turns the text of an RSS or Atom feed into photos with address, cache name, credit, title and
 * date. ReadFeed parses the text into an Element tree, collects its items or entries and passes
 * each to ReadItem, which tries the places where a feed can name a picture in a fixed order. The
 * address it finds goes through ResolveUrl before CacheNameFor, so the cache name comes from the
 * absolute address. The helpers report a missing value as an empty string, zero or a null pointer,
 * and ReadItem relies on that to fall through to its next source. The code here keeps no state
 * between calls.
 */
#include "sources/feed/feed_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sources/feed/feed_xml.h"

namespace feed {
namespace {

// Namespace names are identifiers compared character by character with Element::ns, not addresses
// to fetch. Writing https here would stop the match.
constexpr char kAtom[] = "http://www.w3.org/2005/Atom";
constexpr char kDublinCore[] = "http://purl.org/dc/elements/1.1/";

// Media RSS, with and without the trailing slash that its versions disagreed on.
bool IsMedia(const Element& e) {
  return e.ns == "http://search.yahoo.com/mrss/" || e.ns == "http://search.yahoo.com/mrss";
}

// Compares the local name alone. Names such as "content" and "title" occur in several namespaces,
// so callers test the namespace themselves where it matters.
bool Is(const Element& e, std::string_view local) { return e.local == local; }

std::string Trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here: substr throws when its start is npos.
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(start, end - start + 1));
}

// Lowers only text, and only A to Z, so prefix must be given in lower case; "IMG" matches "img",
// but a prefix "IMG" would match nothing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Reads leading digits and stops at the first other character: "640px" gives 640, while an empty
// or missing attribute gives 0. LargestMediaImage therefore treats an unknown size as the
// smallest.
long Number(const std::string& text) {
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 1000000000L) return value;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A media:content (or enclosure) that is an image by its medium or its type.
bool IsImage(const Element& e) {
  const std::string medium = e.Attribute("medium");
  // A medium attribute decides alone: medium="video" is refused even beside an image type. The
  // type counts only when medium is absent or empty.
  if (!medium.empty()) return medium == "image";
  return StartsWithNoCase(e.Attribute("type"), "image/");
}

// The largest image among the media:content children of parent (by pixels, then
// by file size; the default one, then the first, when no size is given).
const Element* LargestMediaImage(const Element& parent) {
  const Element* best = nullptr;
  long bestPixels = -1;
  long bestBytes = -1;
  bool bestDefault = false;
  for (const auto& child : parent.children) {
    if (!IsMedia(*child) || !Is(*child, "content") || child->Attribute("url").empty() || !IsImage(*child)) continue;
    const long pixels = Number(child->Attribute("width")) * Number(child->Attribute("height"));
    const long bytes = Number(child->Attribute("fileSize"));
    const bool isDefault = child->Attribute("isDefault") == "true";
    // Each measure counts only when the ones before it are equal. 800x600 (480000 pixels) beats
    // 640x480 (307200) whatever the file sizes, and on a full tie the earlier child stays, so
    // document order settles the rest.
    if (best == nullptr || pixels > bestPixels || (pixels == bestPixels && bytes > bestBytes) ||
        (pixels == bestPixels && bytes == bestBytes && isDefault && !bestDefault)) {
      best = child.get();
      bestPixels = pixels;
      bestBytes = bytes;
      bestDefault = isDefault;
    }
  }
  return best;
}

// HTML's own references in an attribute value (&amp; and the like), decoded
// where they are the common ones; others are kept as written.
std::string HtmlAttribute(std::string_view value) {
  std::string out;
  // One pass, with decoded characters never read again: "&amp;lt;" becomes "&lt;" and not "<".
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '&') {
      static constexpr std::pair<std::string_view, char> kNames[] = {
          {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
      bool replaced = false;
      for (const auto& [name, c] : kNames) {
        if (value.substr(i, name.size()) == name) {
          out.push_back(c);
          // The loop's own ++i steps over the last character of the reference, hence one less
          // here.
          i += name.size() - 1;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out.push_back(value[i]);
  }
  return out;
}

// The value of attribute name inside one HTML tag's text.
std::string TagAttribute(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  while (i < tag.size()) {
    const std::size_t at = tag.find('=', i);
    if (at == std::string_view::npos) return {};
    // The name is found backwards from the equals sign, past blanks on either side of it. A quote
    // also ends the backward scan, so in alt="x"src="y" the second name is read as src.
    std::size_t nameEnd = at;
    while (nameEnd > 0 && (tag[nameEnd - 1] == ' ' || tag[nameEnd - 1] == '\t' || tag[nameEnd - 1] == '\n')) --nameEnd;
    std::size_t nameStart = nameEnd;
    while (nameStart > 0 && tag[nameStart - 1] != ' ' && tag[nameStart - 1] != '\t' && tag[nameStart - 1] != '\n' &&
           tag[nameStart - 1] != '"' && tag[nameStart - 1] != '\'') {
      --nameStart;
    }
    std::size_t v = at + 1;
    while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n')) ++v;
    std::size_t valueEnd;
    std::size_t valueStart = v;
    if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
      valueStart = v + 1;
      valueEnd = tag.find(tag[v], valueStart);
      if (valueEnd == std::string_view::npos) valueEnd = tag.size();
      // Continuing behind the closing quote keeps an equals sign inside a quoted value, such as a
      // query string, from being taken for another attribute.
      i = valueEnd + 1;
    } else {
      valueEnd = tag.find_first_of(" \t\n>", v);
      if (valueEnd == std::string_view::npos) valueEnd = tag.size();
      i = valueEnd;
    }
    // The lengths must agree too, since the first test alone would accept a longer name: asked for
    // "src", it would take "srcset". A name like data-src fails because the comparison starts at
    // its first letter.
    if (StartsWithNoCase(tag.substr(nameStart, nameEnd - nameStart), name) && nameEnd - nameStart == name.size()) {
      return HtmlAttribute(tag.substr(valueStart, valueEnd - valueStart));
    }
  }
  return {};
}

// The image of the first img tag in html: its largest srcset entry, else its src.
std::string FirstHtmlImage(std::string_view html) {
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    ++i;
    // The character after "img" must be a blank or a slash, which rules out longer tag names. The
    // size test comes before html[i + 3] is read, so text ending in "<img" is passed over.
    if (!StartsWithNoCase(html.substr(i), "img") || i + 3 >= html.size() ||
        !(html[i + 3] == ' ' || html[i + 3] == '\t' || html[i + 3] == '\n' || html[i + 3] == '/')) {
      continue;
    }
    const std::size_t end = html.find('>', i);
    const std::string_view tag = html.substr(i + 3, end == std::string_view::npos ? std::string_view::npos : end - i - 3);
    std::string best = TagAttribute(tag, "src");
    // The src address counts as 1x, and an entry replaces it only with a larger scale. With "a.jpg
    // 1x, b.jpg 2x" the first leaves src in place and the second wins.
    double bestScale = 1;
    const std::string srcset = TagAttribute(tag, "srcset");
    std::size_t s = 0;
    while (s < srcset.size()) {
      std::size_t comma = srcset.find(',', s);
      if (comma == std::string::npos) comma = srcset.size();
      const std::string entry = Trim(std::string_view(srcset).substr(s, comma - s));
      s = comma + 1;
      const std::size_t space = entry.find(' ');
      const std::string url = entry.substr(0, space);
      // An entry without a descriptor counts as 1x, as the srcset rules of HTML have it.
      const std::string descriptor = space == std::string::npos ? "1x" : Trim(entry.substr(space));
      double scale = 0;
      if (!descriptor.empty() && (descriptor.back() == 'x' || descriptor.back() == 'w')) {
        scale = std::strtod(descriptor.c_str(), nullptr);
        // Widths are counted in thousands: 1600w becomes 1.6 and 2400w becomes 2.4, so the wider
        // entry wins.
        if (descriptor.back() == 'w') scale /= 1000;  // widths and densities are not mixed in one set
      }
      if (!url.empty() && scale > bestScale) {
        best = url;
        bestScale = scale;
      }
    }
    // A tag that yields no address does not end the search; the loop goes on to the next img.
    if (!best.empty()) return best;
  }
  return {};
}

// Text with its HTML tags removed, for titles.
std::string WithoutTags(std::string_view text) {
  std::string out;
  bool inTag = false;
  for (const char c : text) {
    if (c == '<') {
      inTag = true;
    } else if (c == '>') {
      inTag = false;
    } else if (!inTag) {
      out.push_back(c);
    }
  }
  return Trim(out);
}

// Returns the first direct child with this local name, in any namespace unless media asks for
// Media RSS. The pointer belongs to parent's tree.
const Element* Child(const Element& parent, std::string_view local, bool media = false) {
  for (const auto& child : parent.children) {
    if (Is(*child, local) && (!media || IsMedia(*child))) return child.get();
  }
  return nullptr;
}

// media:credit of a photographer (or without a role) in e.
std::string MediaCredit(const Element* e) {
  // Lets ReadItem pass its media and group pointers without testing them first.
  if (e == nullptr) return {};
  for (const auto& child : e->children) {
    if (!IsMedia(*child) || !Is(*child, "credit")) continue;
    const std::string role = child->Attribute("role");
    if (role.empty() || role == "photographer") {
      std::string name = Trim(child->text);
      if (!name.empty()) return name;
    }
  }
  return {};
}

// "nobody@example.org (Display Name)" gives the name; a bare name stays.
std::string RssAuthor(std::string_view author) {
  const std::size_t open = author.find('(');
  const std::size_t close = author.rfind(')');
  // The first opening and the last closing bracket are paired, so "Display Name (Press)" inside
  // the outer brackets survives whole. With the brackets missing or reversed, the entire text is
  // the name.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    return Trim(author.substr(open + 1, close - open - 1));
  }
  return Trim(author);
}

}  // namespace

// 64-bit FNV-1a of the URL as 16 hex digits: a cache name from the URL alone.
std::string CacheNameFor(std::string_view url) {
  // Other schemes and relative addresses get no name. The test ignores case but the hash does not,
  // so two spellings of one address get two names.
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return {};
  std::uint64_t hash = 1469598103934665603ull;
  for (const char c : url) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed and change
    // the upper bits of the hash, giving different names on different platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "feed-";
  // Goes from the top four bits to the lowest and keeps leading zeros, so every name is 21
  // characters long.
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(hash >> shift) & 15]);
  return name;
}

namespace {

// Reads one item or entry. An empty url in the returned photo means that no usable picture was
// found, and ReadFeed drops it.
Photo ReadItem(const Element& item, bool atom, std::string_view feedUrl, const std::string& feedAuthor) {
  Photo photo;
  std::string image;
  const Element* media = nullptr;  // the media:content chosen, for its own credit and title
  const Element* group = nullptr;
  for (const auto& child : item.children) {
    // A group with no image is passed over and leaves both pointers null. The first group with one
    // wins over any media:content directly under the item, even a larger one.
    if (IsMedia(*child) && Is(*child, "group") && (media = LargestMediaImage(*child)) != nullptr) {
      group = child.get();
      break;
    }
  }
  if (media == nullptr) media = LargestMediaImage(item);
  if (media != nullptr) image = media->Attribute("url");
  for (const auto& child : item.children) {
    if (!image.empty()) break;
    // RSS 2.0 elements have no namespace, so an enclosure from an extension is not mistaken for
    // the feed's own.
    if (!atom && Is(*child, "enclosure") && child->ns.empty() && IsImage(*child)) image = child->Attribute("url");
    if (atom && child->ns == kAtom && Is(*child, "link") && child->Attribute("rel") == "enclosure" &&
        IsImage(*child)) {
      image = child->Attribute("href");
    }
    if (atom && child->ns == kAtom && Is(*child, "content") && !child->Attribute("src").empty() && IsImage(*child)) {
      image = child->Attribute("src");
    }
  }
  // The field names set the order, not their position in the item: a picture in description wins
  // over one in encoded, even if encoded comes first. Media RSS elements with these names are
  // skipped.
  for (const char* html : {"description", "summary", "content", "encoded"}) {
    if (!image.empty()) break;
    for (const auto& child : item.children) {
      if (Is(*child, html) && !IsMedia(*child)) {
        image = FirstHtmlImage(child->text);
        if (!image.empty()) break;
      }
    }
  }
  photo.url = ResolveUrl(Trim(image), feedUrl);
  if (photo.url.empty()) return photo;
  // ResolveUrl returns either nothing or an http or https address, so the name cannot be empty
  // here.
  photo.cacheName = CacheNameFor(photo.url);

  // The credit nearest to the chosen picture comes first: its own, its group's, then the item's.
  // Each later step runs only while the credit is still empty, so a blank element does not block
  // the next source.
  photo.credit = MediaCredit(media);
  if (photo.credit.empty()) photo.credit = MediaCredit(group);
  if (photo.credit.empty()) photo.credit = MediaCredit(&item);
  for (const auto& child : item.children) {
    if (!photo.credit.empty()) break;
    if (child->ns == kDublinCore && Is(*child, "creator")) photo.credit = Trim(child->text);
  }
  for (const auto& child : item.children) {
    if (!photo.credit.empty()) break;
    if (!atom && child->ns.empty() && Is(*child, "author")) photo.credit = RssAuthor(child->text);
    if (atom && child->ns == kAtom && Is(*child, "author")) {
      if (const Element* name = Child(*child, "name")) photo.credit = Trim(name->text);
    }
  }

  // An Atom entry without an author has the feed's.
  if (photo.credit.empty()) photo.credit = feedAuthor;

  // Takes media:title from the picture, then the group, then the item. The plain title is read
  // only when these give no text.
  for (const Element* holder : {media, group, &item}) {
    if (holder == nullptr || !photo.title.empty()) continue;
    if (const Element* title = Child(*holder, "title", true)) photo.title = WithoutTags(title->text);
  }
  if (photo.title.empty()) {
    if (const Element* title = Child(item, "title")) photo.title = WithoutTags(title->text);
  }
  // The date taken where the feed gives it (Flickr's dc:date.Taken), else when the
  // item was published, else when it last changed.
  for (const char* date : {"date.Taken", "date", "published", "pubDate", "updated"}) {
    // IsoDate gives an empty string for a date it cannot read, so the next name gets its turn.
    if (const Element* found = Child(item, date); found != nullptr && photo.date.empty()) {
      photo.date = IsoDate(found->text);
    }
  }
  return photo;
}

}  // namespace

// Gives a date in ISO 8601 form, or an empty string when the text fits neither format. "Sun, 13
// Dec 2026 10:00 +0000" becomes "2026-12-13T10:00:00+00:00".
std::string IsoDate(std::string_view text) {
  const std::string date = Trim(text);
  const auto digits = [&date](std::size_t at, std::size_t count) {
    // Checking the length here lets the callers below probe positions past the end and simply get
    // -1.
    if (at + count > date.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (date[i] < '0' || date[i] > '9') return -1;
      value = value * 10 + (date[i] - '0');
    }
    return value;
  };
  // ISO 8601 (Atom, dc:date): a calendar date first, kept as written.
  if (digits(0, 4) >= 0 && date.size() >= 10 && date[4] == '-' && date[7] == '-') {
    const int month = digits(5, 2), day = digits(8, 2);
    // Only month and day ranges are checked, not the length of the month or the time that follows.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? date : std::string();
  }
  // RFC 822 (RSS pubDate): "[Sun, ]13 Dec 2026 10:00[:00] +0000|GMT|UT|Z|EST...".
  std::size_t at = date.find(',');
  at = at == std::string::npos ? 0 : at + 1;
  while (at < date.size() && date[at] == ' ') ++at;
  // A blank right after the first digit means a one-digit day, as in "5 Dec".
  const std::size_t dayDigits = at + 1 < date.size() && date[at + 1] != ' ' ? 2 : 1;
  const int day = digits(at, dayDigits);
  at += dayDigits + 1;
  // The length test must precede the month search, because compare throws when its position is
  // past the end, as it would be for the text "13".
  if (day < 0 || at + 3 > date.size()) return {};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int i = 0; i < 12 && month == 0; ++i) {
    if (date.compare(at, 3, kMonths[i]) == 0) month = i + 1;
  }
  at += 4;
  int year = digits(at, 4);
  std::size_t yearDigits = 4;
  // "13 Dec 26 10:00" fails as four digits because of the blank, then reads as 26 and becomes
  // 2026; 49 gives 2049 and 50 gives 1950.
  if (year < 0 && (year = digits(at, 2)) >= 0) {
    // Two-digit years of RFC 822 itself.
    year += year < 50 ? 2000 : 1900;
    yearDigits = 2;
  }
  at += yearDigits + 1;
  const int hour = digits(at, 2), minute = digits(at + 3, 2);
  // The colon is tested last on purpose: a valid minute proves that the text reaches at + 5, so
  // date[at + 2] exists.
  if (day < 1 || day > 31 || month == 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      date[at + 2] != ':') {
    return {};
  }
  int second = 0;
  at += 5;
  if (at < date.size() && date[at] == ':') {
    second = digits(at + 1, 2);
    // 60 is allowed for a leap second.
    if (second < 0 || second > 60) return {};
    at += 3;
  }
  while (at < date.size() && date[at] == ' ') ++at;
  // Text that ends after the time keeps this value and so counts as UTC, like GMT, UT and Z.
  std::string zone = "Z";
  if (at < date.size() && (date[at] == '+' || date[at] == '-') && digits(at + 1, 4) >= 0) {
    zone = date.substr(at, 3) + ":" + date.substr(at + 3, 2);
  } else if (at < date.size() && date.compare(at, std::string::npos, "GMT") != 0 &&
             date.compare(at, std::string::npos, "UT") != 0 && date.compare(at, std::string::npos, "Z") != 0) {
    // A zone by name other than UTC's (EST, PDT, a military letter): the wall clock
    // as written, without an offset.
    zone.clear();
  }
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return out + zone;
}

// Makes url absolute against base, or returns an empty string when it cannot become an http or
// https address. With a base path of "/a/feed.xml?x=1", "p.jpg" gives "/a/p.jpg" and "/p.jpg"
// gives "/p.jpg" on the same host. Segments such as "../" are kept as written.
std::string ResolveUrl(std::string_view url, std::string_view base) {
  // Returns the length of the scheme without its colon, 4 or 5, or 0 for any other; the offsets
  // into base below build on it.
  const auto httpScheme = [](std::string_view u) -> std::size_t {
    if (StartsWithNoCase(u, "http://")) return 4;
    if (StartsWithNoCase(u, "https://")) return 5;
    return 0;
  };
  if (url.empty()) return {};
  if (httpScheme(url) != 0) return std::string(url);
  const std::size_t baseScheme = httpScheme(base);
  if (baseScheme == 0) return {};
  // Another scheme ("javascript:", "data:", "ftp:") is no photo.
  const std::size_t colon = url.find(':');
  // A colon marks a scheme only before the first slash, question mark or hash: "a/b:c.jpg" is
  // still a relative path.
  const std::size_t firstSlash = url.find_first_of("/?#");
  if (colon != std::string_view::npos && (firstSlash == std::string_view::npos || colon < firstSlash)) return {};
  if (url.starts_with("//")) return std::string(base.substr(0, baseScheme + 1)) + std::string(url);
  const std::size_t authority = baseScheme + 3;
  std::size_t pathStart = base.find_first_of("/?#", authority);
  // A base with a bare host has an empty path; its folder then becomes "/", which keeps host and
  // file name apart.
  if (pathStart == std::string_view::npos) pathStart = base.size();
  const std::string origin(base.substr(0, pathStart));
  if (url.front() == '/') return origin + std::string(url);
  std::string_view path = base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t lastSlash = path.rfind('/');
  const std::string folder = lastSlash == std::string_view::npos ? "/" : std::string(path.substr(0, lastSlash + 1));
  // A bare query or fragment applies to the base document itself, so its file name stays: "?p=2"
  // gives "/a/feed.xml?p=2".
  if (url.front() == '?' || url.front() == '#') return origin + std::string(path) + std::string(url);
  return origin + folder + std::string(url);
}

// Photos keep the order of the feed. When the text does not parse, ParseXml's error is returned; a
// feed that parses but yields no photo gets an error too.
Result ReadFeed(std::string_view text, std::string_view feedUrl) {
  Result result;
  const std::unique_ptr<Element> root = ParseXml(text, result.error);
  if (!root) return result;
  // These pointers lead into the tree that root owns, so root must live until the last ReadItem
  // call.
  std::vector<const Element*> items;
  bool atom = false;
  std::string feedAuthor;
  if (root->ns.empty() && Is(*root, "rss")) {
    if (const Element* channel = Child(*root, "channel")) {
      for (const auto& child : channel->children) {
        if (Is(*child, "item") && child->ns.empty()) items.push_back(child.get());
      }
    }
  } else if (root->ns == kAtom && Is(*root, "feed")) {
    atom = true;
    // Only Atom fills feedAuthor; for RSS it stays empty and ReadItem's last fallback changes
    // nothing.
    if (const Element* author = Child(*root, "author")) {
      if (const Element* name = Child(*author, "name")) feedAuthor = Trim(name->text);
    }
    for (const auto& child : root->children) {
      if (Is(*child, "entry") && child->ns == kAtom) items.push_back(child.get());
    }
  } else {
    result.error = "not an RSS or Atom feed";
    return result;
  }
  for (const Element* item : items) {
    Photo photo = ReadItem(*item, atom, feedUrl, feedAuthor);
    if (!photo.url.empty()) result.photos.push_back(std::move(photo));
  }
  if (result.photos.empty()) result.error = "not a photo feed";
  return result;
}

}  // namespace feed
