#include "sources/feed/feed_source.h"

#include <utility>

// The feed reader itself is not part of this build yet: every fetch fails as an
// unreachable feed would, so the default photos show.

FeedSource::FeedSource(platform::WString url) : url_(std::move(url)) {}

SourceOutcome FeedSource::ReadList(const std::string&, std::int32_t, SourceList&) const {
  return {SourceProblem::unreachable, "no feed reader in this build"};
}

SourceOutcome FeedSource::FetchList(SourceFetcher&, SourceList&) {
  return {SourceProblem::unreachable, "no feed reader in this build"};
}

platform::WString FeedSource::CacheName(std::string_view) const { return {}; }

std::int32_t FeedSource::KindOfListName(std::string_view name) const { return name == "feed" ? kFeedListKind : 0; }
