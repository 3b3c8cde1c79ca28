/*
 * Fetches the photo service's feed as one XML document and turns its image elements into a photo
 * list. ListRequest builds the URL from the chosen collection and login, and ReadList parses the
 * answer to it. The feed table ties both to KindOfListName, which leads from a list's name back to
 * its kind.
 */
#include "sources/service/service_source.h"

#include <utility>

#include "catalogue/image_cache.h"
#include "network/feed_url.h"
#include "settings/saver_settings.h"
#include "xml/xml_node.h"

namespace {

bool NameIs(const std::string& name, const char16_t* expected) {
  return platform::EqualsIgnoreCase(platform::WidenAscii(name), expected);
}

// An attribute's value, empty when the element has none.
std::string Attribute(const XmlNode& node, const char* name) {
  auto found = node.attributes.find(name);
  return found == node.attributes.end() ? std::string() : found->second;
}

}  // namespace

ServiceSource::ServiceSource(const SaverSettings& settings) : settings_(settings) {}

SourceRequest ServiceSource::ListRequest() const {
  SourceRequest request;
  request.url = ServiceFeedUrl(ListKind(), settings_.login);
  return request;
}

std::int32_t ServiceSource::ListKind() const { return static_cast<std::int32_t>(settings_.collection); }

SourceOutcome ServiceSource::ReadList(const std::string& body, std::int32_t kind, SourceList& list) const {
  try {
    XmlNode feed;
    // Parsing comes before any change to the list, so a body that does not parse leaves it as it
    // was.
    feed.parse_string(body);
    list.name.clear();
    for (const ServiceFeed& entry : kServiceFeeds) {
      // The root element decides the name, not the kind asked for: a "best" root gives "top". The
      // user feed has a null root and is skipped here.
      if (entry.answerRoot != nullptr && NameIs(feed.name, entry.answerRoot)) {
        list.name = entry.listName;
        break;
      }
    }
    // A user's feed may have any root, so its name comes from the kind; for the other kinds an
    // unknown root leaves the name empty.
    if (list.name.empty() && kind == static_cast<std::int32_t>(CollectionKind::user)) {
      list.name = ServiceFeedOf(kind).listName;
    }
    for (const auto& child : feed.children) {
      if (!NameIs(child->name, u"image")) continue;
      SourcePhoto photo;
      photo.url = Attribute(*child, "url");
      // What follows the last underscore is the size, replaced to ask for XL: "0_1a_M" becomes
      // "0_1a_XL". A URL with no underscore, or ending in one, stays as it is.
      const std::size_t underscore = photo.url.rfind('_');
      if (underscore != std::string::npos && underscore + 1 < photo.url.size()) {
        photo.url = photo.url.substr(0, underscore + 1) + "XL";
      }
      photo.author = Attribute(*child, "login");
      photo.id = Attribute(*child, "id");
      photo.adult = Attribute(*child, "adult") == "1";
      list.photos.push_back(std::move(photo));
    }
  } catch (...) {
    return {SourceProblem::notPhotoFeed, "the feed does not parse"};
  }
  return {};
}

platform::WString ServiceSource::CacheName(std::string_view url) const {
  return CacheFileName(platform::Utf8ToWide(url));
}

std::int32_t ServiceSource::KindOfListName(std::string_view name) const {
  const platform::WString wide = platform::WidenAscii(name);
  for (const ServiceFeed& entry : kServiceFeeds) {
    if (platform::EqualsIgnoreCase(wide, platform::WidenAscii(entry.listName))) return static_cast<std::int32_t>(entry.kind);
  }
  return 0;
}
