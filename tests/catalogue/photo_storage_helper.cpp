// Child process of the photo storage tests: one slideshow's storage on a shared
// image folder, as each of the daemon's processes (one per monitor) runs it.
//
//   photo_storage_helper IMAGES NAME...   fetches the popular feed from
//       $PHOTOSCR_EXPORT_HOST into IMAGES (which ends in "/") and asks for photos
//       as a slideshow does until it has been given every photo NAME (a cache
//       name); then prints "shown" and exits 0. Exit 1 when that takes over 20 s.
//   photo_storage_helper --churn IMAGES   the same storage, asking for a photo
//       every few milliseconds and for the feed again every 50 ms, until it is killed.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "catalogue/photo_storage.h"
#include "settings/saver_settings.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(20);
constexpr auto kSlide = std::chrono::milliseconds(5);
// A new feed every this many slides of the churn: rotations one after another.
constexpr int kSlidesPerFeed = 10;

// The photo service's settings whatever the user's store holds (under Wine the
// stage's prefix, whose per-user settings an end-to-end test may have set to
// another source at this moment).
SaverSettings HelperSettings() {
  SaverSettings settings;
  settings.source = SourceKind::service;
  settings.collection = CollectionKind::top;
  settings.autodownload = true;
  settings.autoproxy = false;
  return settings;
}

[[noreturn]] void Churn(const platform::WString& images) {
  const SaverSettings settings = HelperSettings();
  CPhotoStorage storage;
  storage.Initialize(images, images, &settings, false);
  std::cout << "started" << std::endl;
  for (int slide = 1;; ++slide) {
    CItemPtr item;
    bool fromDefault = false;
    storage.GetNextImage(item, fromDefault);
    if (slide % kSlidesPerFeed == 0) storage.RequestFeed();
    std::this_thread::sleep_for(kSlide);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: photo_storage_helper IMAGES NAME...\n";
    return 64;
  }
  if (std::string(argv[1]) == "--churn") Churn(platform::Utf8ToWide(argv[2]));
  const platform::WString images = platform::Utf8ToWide(argv[1]);
  std::set<std::string> waiting(argv + 2, argv + argc);
  const SaverSettings settings = HelperSettings();
  CPhotoStorage storage;
  storage.Initialize(images, images, &settings, false);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!waiting.empty() && std::chrono::steady_clock::now() < until) {
    // Each request of the show also refreshes the downloads.
    CItemPtr item;
    bool fromDefault = false;
    storage.GetNextImage(item, fromDefault);
    if (item) waiting.erase(platform::WideToUtf8(item->location));
    std::this_thread::sleep_for(kSlide);
  }
  if (!waiting.empty()) {
    std::cerr << "never shown: " << *waiting.begin() << " and " << waiting.size() - 1 << " more\n";
    return 1;
  }
  std::cout << "shown" << std::endl;
  return 0;
}
