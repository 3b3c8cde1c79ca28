#pragma once
// The photo service as a photo source: one feed of the export host per list, read
// as the service writes it, photos cached in the "images" folder under the names
// of image_cache.h.

#include "catalogue/photo_source.h"
#include "sources/service/service_feeds.h"

struct SaverSettings;

class ServiceSource final : public PhotoSource {
 public:
  // Reads the feed kind and the login from settings at each call, so a change of
  // them applies to the next list; settings must outlive the source.
  explicit ServiceSource(const SaverSettings& settings);

  [[nodiscard]] SourceKind Kind() const override { return SourceKind::service; }
  [[nodiscard]] platform::WString CacheFolder() const override { return u"images"; }
  [[nodiscard]] SourceRequest ListRequest() const override;
  // The feed's "image" elements (any letter case) with url, login, id and adult; the
  // last "_" part of each URL becomes "XL", the large size. The list's name comes
  // from the answer's root ("best" top, "fresh" new), else "user" for the user's feed.
  [[nodiscard]] SourceOutcome ReadList(const std::string& body, std::int32_t kind,
                                       SourceList& list) const override;
  [[nodiscard]] platform::WString CacheName(std::string_view url) const override;
  [[nodiscard]] std::int32_t KindOfListName(std::string_view name) const override;
  [[nodiscard]] std::int32_t ListKind() const override;

 private:
  const SaverSettings& settings_;
};
