#pragma once
// The user's own folders as a photo source: walked on the worker thread, photos
// read where they are (never copied, written, renamed or deleted), so nothing is
// cached and no list file is written.

#include <vector>

#include "catalogue/photo_source.h"

class FolderSource final : public PhotoSource {
 public:
  explicit FolderSource(std::vector<platform::WString> folders);

  [[nodiscard]] SourceKind Kind() const override { return SourceKind::folders; }
  [[nodiscard]] platform::WString CacheFolder() const override { return {}; }
  // No request: FetchList walks the folders.
  [[nodiscard]] SourceRequest ListRequest() const override { return {}; }
  [[nodiscard]] SourceOutcome ReadList(const std::string& body, std::int32_t kind,
                                       SourceList& list) const override;
  // Walks every folder, handing each photo to fetcher.Found as it is met.
  [[nodiscard]] SourceOutcome FetchList(SourceFetcher& fetcher, SourceList& list) override;
  // Photos are never cached.
  [[nodiscard]] platform::WString CacheName(std::string_view) const override { return {}; }
  [[nodiscard]] SourceRequest PhotoRequest(std::string_view) const override { return {}; }
  [[nodiscard]] std::int32_t KindOfListName(std::string_view) const override { return 0; }
  [[nodiscard]] std::int32_t ListKind() const override { return kFolderListKind; }

  // The list kind of folder lists, beside the photo service's 1..3.
  static constexpr std::int32_t kFolderListKind = 11;

 private:
  std::vector<platform::WString> folders_;
};
