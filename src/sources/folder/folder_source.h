#pragma once
// The user's own folders as a photo source: walked on the worker thread, photos
// read where they are (never copied, written, renamed or deleted), so nothing is
// cached and no list file is written.

#include <vector>

#include "catalogue/photo_source.h"

// Folders below a chosen folder that a walk enters at most: deeper ones are left
// out, so a tree made by mistake (or on purpose) cannot keep the worker busy.
inline constexpr int kMaxFolderDepth = 32;

// Bytes read from the start of each file to tell a photo by its signature.
inline constexpr std::size_t kSniffBytes = 16;

class FolderSource final : public PhotoSource {
 public:
  explicit FolderSource(std::vector<platform::WString> folders);

  [[nodiscard]] SourceKind Kind() const override { return SourceKind::folders; }
  [[nodiscard]] platform::WString CacheFolder() const override { return {}; }
  // No request (ListRequest has no url): FetchList walks the folders.
  // Walks every folder, handing each photo (JPEG, PNG, GIF or BMP by its bytes) to
  // fetcher.Found as it is met. Hidden files and folders are skipped, a link is
  // followed once (a folder reached twice is walked once, so a loop ends), and no
  // walk goes deeper than kMaxFolderDepth. Ends early when the worker stops.
  // unreachable when no folder could be read, noPhotos when none held a photo.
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
