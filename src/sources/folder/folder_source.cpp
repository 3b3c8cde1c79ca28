#include "sources/folder/folder_source.h"

#include <utility>

FolderSource::FolderSource(std::vector<platform::WString> folders) : folders_(std::move(folders)) {}

SourceOutcome FolderSource::ReadList(const std::string&, std::int32_t, SourceList&) const {
  return {SourceProblem::noPhotos, "folders are walked, not read from an answer"};
}

SourceOutcome FolderSource::FetchList(SourceFetcher&, SourceList&) {
  return {SourceProblem::noPhotos, "no photo folder"};
}
