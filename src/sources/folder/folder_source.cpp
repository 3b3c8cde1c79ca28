#include "sources/folder/folder_source.h"

#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "platform/common/image_formats.h"
#include "platform/files.h"
#include "platform/hidden_files.h"

namespace fs = std::filesystem;

namespace {

// True when the file starts as a JPEG, PNG, GIF or BMP does. Opened for reading only,
// with one open, one read and one close: a folder of many files costs little more
// than its listing.
bool LooksLikePhoto(const fs::path& path) {
  std::array<std::uint8_t, kSniffBytes> head{};
  const std::size_t got = platform::ReadFileHead(path, head);
  return platform::image_formats::Sniff(std::span(head.data(), got)) != platform::image_formats::FileKind::unknown;
}

// One walk over all folders: what was entered, and what was found.
class Walk {
 public:
  explicit Walk(SourceFetcher& fetcher) : fetcher_(fetcher) {}

  // Walks the folder at path (depth 0 for a chosen folder); false when it cannot be read.
  bool Folder(const fs::path& path, int depth) {
    std::error_code error;
    // A folder reached again (a second chosen folder inside the first, a link back up)
    // is walked once.
    const fs::path real = fs::canonical(path, error);
    if (error || !entered_.insert(real.native()).second) return !error;
    fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
    if (error) return false;
    for (const fs::directory_iterator end; it != end && !fetcher_.Stopping(); it.increment(error)) {
      if (error) break;
      const fs::directory_entry& entry = *it;
      if (platform::IsHiddenEntry(entry)) continue;
      std::error_code kindError;
      if (entry.is_directory(kindError)) {
        if (depth + 1 <= kMaxFolderDepth) Folder(entry.path(), depth + 1);
        continue;
      }
      if (!entry.is_regular_file(kindError)) continue;
      fs::path file = entry.path();
      if (entry.is_symlink(kindError)) {
        // A photo reached through links is listed once, under its own path.
        file = fs::canonical(file, kindError);
        if (kindError || !linkedFiles_.insert(file.native()).second) continue;
      }
      if (!LooksLikePhoto(file)) continue;
      SourcePhoto photo;
      const std::u8string utf8 = file.u8string();
      photo.url.assign(utf8.begin(), utf8.end());
      fetcher_.Found(std::move(photo));
      ++found_;
    }
    return true;
  }

  [[nodiscard]] std::size_t found() const { return found_; }

 private:
  SourceFetcher& fetcher_;
  std::set<fs::path::string_type> entered_;
  std::set<fs::path::string_type> linkedFiles_;
  std::size_t found_ = 0;
};

}  // namespace

FolderSource::FolderSource(std::vector<platform::WString> folders) : folders_(std::move(folders)) {}

SourceOutcome FolderSource::FetchList(SourceFetcher& fetcher, SourceList&) {
  Walk walk(fetcher);
  bool anyRead = false;
  for (const platform::WString& folder : folders_) {
    if (folder.empty()) continue;
    anyRead = walk.Folder(platform::NativePath(folder), 0) || anyRead;
  }
  if (!anyRead) return {SourceProblem::unreachable, "no photo folder can be read"};
  if (walk.found() == 0) return {SourceProblem::noPhotos, "no photo in the folders"};
  return {};
}
