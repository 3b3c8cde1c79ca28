/*
 * Turns the source kind stored in the settings into a newly made source by looking it up in one
 * table, so a new kind needs only a new row here.
 */
#include "sources/photo_sources.h"

#include "settings/saver_settings.h"
#include "sources/feed/feed_source.h"
#include "sources/folder/folder_source.h"
#include "sources/immich/immich_source.h"
#include "sources/service/service_source.h"

namespace {

struct SourceEntry {
  SourceKind kind;
  // A plain function pointer is enough because the lambdas below capture nothing, and each passes
  // on just the settings its source takes.
  std::unique_ptr<PhotoSource> (*make)(const SaverSettings& settings);
};

// The photo service must stay first: MakePhotoSource falls back to row 0.
constexpr SourceEntry kSources[] = {
    {SourceKind::service,
     [](const SaverSettings& s) -> std::unique_ptr<PhotoSource> {
       return std::make_unique<ServiceSource>(s);
     }},
    {SourceKind::folders,
     [](const SaverSettings& s) -> std::unique_ptr<PhotoSource> { return std::make_unique<FolderSource>(s.folders); }},
    {SourceKind::immich,
     [](const SaverSettings& s) -> std::unique_ptr<PhotoSource> { return std::make_unique<ImmichSource>(s); }},
    {SourceKind::feed,
     [](const SaverSettings& s) -> std::unique_ptr<PhotoSource> { return std::make_unique<FeedSource>(s.feedUrl); }},
};

}  // namespace

std::unique_ptr<PhotoSource> MakePhotoSource(const SaverSettings& settings) {
  for (const SourceEntry& entry : kSources) {
    if (entry.kind == settings.source) return entry.make(settings);
  }
  return kSources[0].make(settings);
}
