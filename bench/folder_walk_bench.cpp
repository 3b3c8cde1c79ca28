// A folder of 100 000 files with one photo among them: the folder source's walk
// until the photo is found (the first slide of a run waits for that), until the walk
// ends, and a plain listing of the same folder as the reference of the same run.
// The photo's place in the listing order is the file system's; "last" puts it after
// every other entry by giving it a name of its own in a folder of its own, walked
// after the big one, so the figure holds for the worst case.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sources/folder/folder_source.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100'000;

// The folders, made once per process in the temporary folder and removed at exit.
struct Tree {
  Tree() {
    root = fs::temp_directory_path() / ("photoscr-folder-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "big");
    fs::create_directories(root / "z-after");
    for (int i = 0; i < kFiles; ++i) std::ofstream(root / "big" / ("file" + std::to_string(i) + ".jpg")) << "not a photo";
    std::ofstream(root / "z-after" / "photo.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0" << std::string(64, '\0');
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

class FirstPhoto final : public SourceFetcher {
 public:
  int Fetch(const SourceRequest&, std::string&) override { return 0; }
  bool Stopping() const override { return stopAtFirst_ && found_; }
  void Found(SourcePhoto) override { found_ = true; }
  explicit FirstPhoto(bool stopAtFirst) : stopAtFirst_(stopAtFirst) {}

 private:
  bool stopAtFirst_;
  bool found_ = false;
};

void Walk(benchmark::State& state, bool stopAtFirst) {
  const Tree& tree = TheTree();
  FolderSource source({platform::Utf8ToWide((tree.root / "big").string()),
                       platform::Utf8ToWide((tree.root / "z-after").string())});
  for (auto _ : state) {
    FirstPhoto fetcher(stopAtFirst);
    SourceList rest;
    benchmark::DoNotOptimize(source.FetchList(fetcher, rest));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// The first photo after 100 000 other files: what the first slide waits for.
void BM_FirstPhotoAfter100kFiles(benchmark::State& state) { Walk(state, true); }
// The whole walk (a later walk replaces the list only when it is complete).
void BM_WholeWalk(benchmark::State& state) { Walk(state, false); }

// Reference: listing the same folder with its file types, no file opened.
void BM_ListingReference(benchmark::State& state) {
  const Tree& tree = TheTree();
  for (auto _ : state) {
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree.root / "big")) files += entry.is_regular_file();
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_ListingReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPhotoAfter100kFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
