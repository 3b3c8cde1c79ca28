#pragma once
// An Immich server as a photo source: random photos or chosen albums' photos with
// an API key, or a shared link's album; cached in the "immich" folder.

#include "catalogue/photo_source.h"

struct SaverSettings;

class ImmichSource final : public PhotoSource {
 public:
  explicit ImmichSource(const SaverSettings& settings);

  [[nodiscard]] SourceKind Kind() const override { return SourceKind::immich; }
  [[nodiscard]] platform::WString CacheFolder() const override { return u"immich"; }
  // No single request (ListRequest has no url): FetchList asks the server call by call.
  [[nodiscard]] SourceOutcome FetchList(SourceFetcher& fetcher, SourceList& list) override;
  [[nodiscard]] platform::WString CacheName(std::string_view url) const override;
  // The photo's GET with the API key as a header (none with a shared link).
  [[nodiscard]] SourceRequest PhotoRequest(std::string_view url) const override;
  [[nodiscard]] std::int32_t KindOfListName(std::string_view name) const override;
  [[nodiscard]] std::int32_t ListKind() const override { return kImmichListKind; }
  // A monitor longer than the preview gets the full-size rendition where the server has it.
  void SetLargestMonitor(std::int32_t width, std::int32_t height) override;

  // The list kind of Immich lists, beside the photo service's 1..3.
  static constexpr std::int32_t kImmichListKind = 12;

 private:
  const SaverSettings& settings_;
  std::int32_t longestSide_ = 0;  // the largest monitor's long side; 0 when unknown
};
