// A stored list of 100 000 cached photos against the 12-photo default list: what
// the storage's start costs (reading the list and telling which photos are cached)
// and the heap it holds afterwards, per photo. The folders are made once per process
// in the temporary folder (empty files stand for the photos) and removed at exit.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "catalogue/photo_storage.h"
#include "settings/saver_settings.h"
#include "xml/xml_node.h"

namespace {

namespace fs = std::filesystem;

// A list of photos named as the photo service names them, each in the cache.
struct StoredList {
  explicit StoredList(int count) {
    root = fs::temp_directory_path() /
           ("photoscr-list-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
    fs::create_directories(root);
    std::ofstream list(root / "current.xml", std::ios::binary);
    list << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<collection name=\"top\">\n";
    char name[64];
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "%d_%05x_%08x", 10000000 + i, i % 0xfffff,
                    static_cast<unsigned>((i * 2654435761u) & 0xffffffffu));
      std::ofstream(root / name, std::ios::binary).put('x');
      list << "  <image url=\"http://127.0.0.1:9/photos/" << name << "_XL\" login=\"user" << i % 997
           << "\" id=\"" << i << "\"/>\n";
    }
    list << "</collection>\n";
  }
  ~StoredList() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  [[nodiscard]] platform::WString Folder() const { return platform::Utf8ToWide(root.string() + "/"); }
  fs::path root;
};

// One of each size per process, shared by the cases.
const StoredList& ListOf(int count) {
  static StoredList small(12);
  static StoredList large(100'000);
  return count == 12 ? small : large;
}

// Small blocks in use and the large ones the allocator maps on their own.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void Start(benchmark::State& state, int count) {
  const StoredList& list = ListOf(count);
  SaverSettings settings;
  settings.autodownload = false;
  settings.autoproxy = false;
  const platform::WString folder = list.Folder();
  double held = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    auto storage = std::make_unique<CPhotoStorage>();
    benchmark::DoNotOptimize(storage->Initialize(folder, folder, &settings, false));
    CItemPtr item;
    bool fromDefault = false;
    storage->GetNextImage(item, fromDefault);
    state.PauseTiming();
    if (!item) state.SkipWithError("no photo");
    held = static_cast<double>(HeapInUse() - before);
    item = nullptr;
    storage.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_photo"] = held / count;
  state.counters["heap_MB"] = held / (1 << 20);
}

// The reference of the same run: the default list's twelve photos.
void BM_StartWith12Photos(benchmark::State& state) { Start(state, 12); }
// A cached list of 100 000 photos.
void BM_StartWith100kCachedPhotos(benchmark::State& state) { Start(state, 100'000); }

// Its parts: one read of the image folder's names, and the list read with no item made.
void BM_FolderListing100k(benchmark::State& state) {
  const StoredList& large = ListOf(100'000);
  for (auto _ : state) {
    FolderListing listing(large.Folder());
    benchmark::DoNotOptimize(listing.Find(u"10000000_00000_00000000"));
  }
}
void BM_ListReading100k(benchmark::State& state) {
  const StoredList& large = ListOf(100'000);
  for (auto _ : state) {
    XmlNode document;
    std::ifstream in(large.root / "current.xml", std::ios::binary);
    std::size_t images = 0;
    document.parse(in, [&](XmlNode& child) { images += child.attributes.size(); });
    benchmark::DoNotOptimize(images);
  }
}
// Reference for the listing: the same folder walked by the directory iterator alone.
void BM_PlainListing100k(benchmark::State& state) {
  const StoredList& large = ListOf(100'000);
  for (auto _ : state) {
    std::size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(large.root)) entries += !entry.path().empty();
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_PlainListing100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderListing100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListReading100k)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_StartWith12Photos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWith100kCachedPhotos)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
