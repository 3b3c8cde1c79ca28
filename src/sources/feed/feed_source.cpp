/*
 * Serves a feed as a photo list: the feed's text goes to feed::ReadFeed together with the feed's
 * own URL, and each photo found becomes one list entry whose id is its cache name.
 */
#include "sources/feed/feed_source.h"

#include <utility>

#include "sources/feed/feed_reader.h"

FeedSource::FeedSource(platform::WString url) : url_(std::move(url)) {}

SourceRequest FeedSource::ListRequest() const {
  SourceRequest request;
  request.url = url_;
  return request;
}

SourceOutcome FeedSource::ReadList(const std::string& body, std::int32_t, SourceList& list) const {
  const feed::Result result = feed::ReadFeed(body, platform::WideToUtf8(url_));
  // Returns before list is touched, so a failed read leaves the earlier list as it was.
  if (!result.error.empty()) return {SourceProblem::notPhotoFeed, result.error};
  list.name = "feed";
  list.photos.clear();
  for (const feed::Photo& photo : result.photos) {
    SourcePhoto listed;
    listed.url = photo.url;
    listed.id = photo.cacheName;
    listed.author = photo.credit;
    listed.description = photo.title;
    listed.date = photo.date;
    list.photos.push_back(std::move(listed));
  }
  return {};
}

platform::WString FeedSource::CacheName(std::string_view url) const {
  const std::string name = feed::CacheNameFor(url);
  // Plain widening is enough, as a name is "feed-" and hex digits.
  return name.empty() ? platform::WString() : platform::WidenAscii(name);
}

std::int32_t FeedSource::KindOfListName(std::string_view name) const { return name == "feed" ? kFeedListKind : 0; }
