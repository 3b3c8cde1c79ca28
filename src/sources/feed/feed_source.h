#pragma once
// An RSS 2.0 or Atom feed as a photo source: each item's image (Media RSS, an
// enclosure or the first img of its HTML); cached in the "feed" folder.

#include "catalogue/photo_source.h"

class FeedSource final : public PhotoSource {
 public:
  explicit FeedSource(platform::WString url);

  [[nodiscard]] SourceKind Kind() const override { return SourceKind::feed; }
  [[nodiscard]] platform::WString CacheFolder() const override { return u"feed"; }
  // One GET of the feed URL, through the download worker's limits.
  [[nodiscard]] SourceRequest ListRequest() const override;
  [[nodiscard]] SourceOutcome ReadList(const std::string& body, std::int32_t kind,
                                       SourceList& list) const override;
  [[nodiscard]] platform::WString CacheName(std::string_view url) const override;
  [[nodiscard]] std::int32_t KindOfListName(std::string_view name) const override;
  [[nodiscard]] std::int32_t ListKind() const override { return kFeedListKind; }

  // The list kind of feed lists, beside the photo service's 1..3.
  static constexpr std::int32_t kFeedListKind = 13;

 private:
  platform::WString url_;
};
