#pragma once
// The photo service's feeds, in one table: the stored setting's text, the feed's
// path on the export host, the root element of its answer and the "name" of the
// list file made from it. Header-only, so the settings and the command line read
// it without linking the source.

#include <cstdint>
#include <optional>

#include "platform/text.h"

// Which photo feed the slideshow shows; stored as the texts "top", "new", "user".
enum class CollectionKind : std::int32_t {
  top = 1,   // the day's popular photos
  new_ = 2,  // recently uploaded photos ("new" is a keyword)
  user = 3,  // one user's public photos, by `login`
};

struct ServiceFeed {
  CollectionKind kind;
  const char16_t* text;      // the setting's stored text and the command line's word
  const char16_t* path;      // path and query on the export host; the user's feed gets the login
  const char16_t* answerRoot;  // root element of the feed's answer; null: any root
  const char* listName;      // "name" of the list file
};

inline constexpr ServiceFeed kServiceFeeds[] = {
    {CollectionKind::top, u"top", u"/export/slideshow-best50.xml", u"best", "top"},
    {CollectionKind::new_, u"new", u"/export/slideshow-recent100.xml", u"fresh", "new"},
    {CollectionKind::user, u"user", u"/export/scr-photos.xml?author=", nullptr, "user"},
};

// The feed of a kind; the popular feed for a number that is none of them.
[[nodiscard]] inline const ServiceFeed& ServiceFeedOf(std::int32_t kind) {
  for (const ServiceFeed& feed : kServiceFeeds) {
    if (static_cast<std::int32_t>(feed.kind) == kind) return feed;
  }
  return kServiceFeeds[0];
}

// The kind whose text is text (any letter case); nothing for another text.
[[nodiscard]] inline std::optional<CollectionKind> ServiceFeedKind(platform::WStringView text) {
  for (const ServiceFeed& feed : kServiceFeeds) {
    if (platform::EqualsIgnoreCase(text, feed.text)) return feed.kind;
  }
  return std::nullopt;
}
