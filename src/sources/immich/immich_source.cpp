#include "sources/immich/immich_source.h"

#include "settings/saver_settings.h"

// The client itself is not part of this build yet: every fetch fails as an
// unreachable server would, so the default photos show.

ImmichSource::ImmichSource(const SaverSettings& settings) : settings_(settings) {}

SourceOutcome ImmichSource::ReadList(const std::string&, std::int32_t, SourceList&) const {
  return {SourceProblem::unreachable, "no Immich client in this build"};
}

SourceOutcome ImmichSource::FetchList(SourceFetcher&, SourceList&) {
  return {SourceProblem::unreachable, "no Immich client in this build"};
}

platform::WString ImmichSource::CacheName(std::string_view) const { return {}; }

std::int32_t ImmichSource::KindOfListName(std::string_view name) const {
  return name == "immich" ? kImmichListKind : 0;
}
