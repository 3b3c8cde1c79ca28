// The photo storage with the Immich source, against the fake server of tools/: the
// library's photos downloaded and cached, the list stored, the key only in headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "catalogue/photo_storage.h"
#include "network/log_lines.h"
#include "settings/saver_settings.h"
#include "sources/fake_immich.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#ifdef _WIN32
#include "support/registry_redirection.h"
#endif

namespace {

namespace fs = std::filesystem;

using test_support::FakeImmich;
using test_support::ServerPath;
using test_support::WaitUntil;

// The storage with the Immich source, end to end on the worker: the list fetched
// call by call, the photos downloaded into the cache, the list stored as a list file.
class ImmichStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = test_log::InitLogIn(dir_.path() / "log");
#ifdef _WIN32
    registry_.emplace(dir_.path());
#else
    test_support::SetVariable("PHOTOSCR_REGISTRY_HKCU", (dir_.path() / "hkcu.sqlite").string());
#endif
    // Read again from the test's own empty store: the member was loaded from the
    // machine's (under Wine the prefix's, where another test may have left
    // autodownload off) before the store was redirected.
    settings_ = SaverSettings();
    fs::create_directories(images_);
    fs::create_directories(photos_);
    for (int i = 1; i <= 3; ++i) test_support::WriteFile(photos_ / ("p" + std::to_string(i) + ".jpg"), Jpeg(i));
    settings_.source = SourceKind::immich;
    // Direct connections: the system's proxy lookup runs threads of its own.
    settings_.autoproxy = false;
    settings_.immichKey = "k3y";
  }
  static std::string Jpeg(int i) { return test_support::TestPhotoJpeg(i, "XL"); }
  std::unique_ptr<CPhotoStorage> Open() {
    auto storage = std::make_unique<CPhotoStorage>();
    const platform::WString images = platform::Utf8ToWide((images_ / "").string());
    EXPECT_TRUE(storage->Initialize(images, images, &settings_, false));
    return storage;
  }
  // The cache file names, sorted; the lists, the lock and partial files left out.
  std::vector<std::string> Cached() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(images_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("immich-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> CachedNamesOf(int count, const std::string& tail = "") const {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      char id[64];
      std::snprintf(id, sizeof id, "0000%04d-0000-4000-8000-%012d", i, i);
      names.push_back("immich-" + std::string(id) + tail);
    }
    return names;
  }

  test_support::TempDir dir_;
  fs::path log_;
  fs::path images_ = dir_.path() / "data" / "immich";
  fs::path photos_ = dir_.path() / "served";
  fs::path requests_ = dir_.path() / "requests.jsonl";
  SaverSettings settings_;
#ifdef _WIN32
  std::optional<test_support::RegistryRedirection> registry_;
#endif
};

TEST_F(ImmichStorageTest, PhotosAreDownloadedIntoTheCacheAndShowOfflineFromThere) {
  {
    FakeImmich server("3.2.2", 4, {"--photos", ServerPath(photos_), "--request-log", ServerPath(requests_)});
    ASSERT_NE(server.port(), 0);
    settings_.immichServer = platform::Utf8ToWide(server.Server());
    auto storage = Open();
    ASSERT_TRUE(WaitUntil([&] { return Cached().size() == 4; })) << Cached().size();
    EXPECT_EQ(Cached(), CachedNamesOf(4)) << "named after the assets' ids, never their file names";
    EXPECT_EQ(test_support::ReadFile(images_ / Cached()[3]), Jpeg(1)) << "the asset's own bytes";
    // The list file: the photo service's format, with the credits.
    const std::string list = test_support::ReadFile(images_ / "current.xml");
    EXPECT_NE(list.find("name=\"immich\""), std::string::npos) << list;
    EXPECT_NE(list.find("login=\"Mira Okafor\""), std::string::npos) << list;
    EXPECT_NE(list.find("description=\"Photo 1\""), std::string::npos) << list;
    EXPECT_NE(list.find("date=\"2026-02-02T08:00:00.000Z\""), std::string::npos) << list;
    EXPECT_EQ(list.find("../"), std::string::npos) << "no file name from the server";
    // A photo to show, from the cache, with its owner as the credit.
    CItemPtr item;
    bool fromDefault = true;
    ASSERT_TRUE(WaitUntil([&] {
      storage->GetNextImage(item, fromDefault);
      return item != nullptr;
    }));
    EXPECT_FALSE(fromDefault);
    EXPECT_EQ(item->login, "Mira Okafor");
    // Asset i was taken on 2026-02-(i+1), the fake server says; its number begins its id.
    const std::size_t id = item->url.find("/api/assets/") + 12;
    EXPECT_EQ(item->dateTaken, 20260201u + std::stoul(item->url.substr(id, 8))) << item->url;
    EXPECT_EQ(fs::path(platform::WideToUtf8(storage->PhotoPath(item->location, false))).parent_path(),
              images_.parent_path() / "immich");
    // The next fetch rotates the lists as a feed's: the last one becomes previous.xml,
    // and photos both name stay cached, fetched once.
    storage->RequestFeed();
    // Both lists are waited for by their content, not their names: a read racing the
    // rotation's renames found nothing once under Wine.
    ASSERT_TRUE(WaitUntil([&] { return test_support::ReadFile(images_ / "previous.xml") == list; }))
        << test_support::ReadFile(images_ / "previous.xml");
    EXPECT_TRUE(WaitUntil([&] {
      return test_support::ReadFile(images_ / "current.xml").find("name=\"immich\"") != std::string::npos;
    }));
    ASSERT_TRUE(WaitUntil([&] { return storage->TakeFeedOutcome() == FeedOutcome::arrived; }));
    EXPECT_EQ(Cached(), CachedNamesOf(4));
    storage.reset();
    // Every call carried the key as a header; no URL and no stored file holds it.
    const std::string requests = test_support::ReadFile(requests_);
    EXPECT_NE(requests.find("/thumbnail?size=preview"), std::string::npos) << requests;
    std::size_t photoCalls = 0;
    for (std::size_t at = requests.find("/thumbnail?"); at != std::string::npos; at = requests.find("/thumbnail?", at + 1)) {
      ++photoCalls;
    }
    EXPECT_EQ(photoCalls, 4u) << "each photo fetched once over both lists";
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("/api/server/version") != std::string::npos) continue;
      EXPECT_NE(line.find("\"key\": true"), std::string::npos) << line;
    }
    EXPECT_EQ(requests.find("k3y"), std::string::npos);
    EXPECT_EQ(list.find("k3y"), std::string::npos);
    EXPECT_EQ(test_support::ReadFile(log_).find("k3y"), std::string::npos);
  }
  // The server gone: the stored list and its photos still show, the feed is failed.
  auto storage = Open();
  CItemPtr item;
  bool fromDefault = true;
  storage->GetNextImage(item, fromDefault);
  ASSERT_TRUE(item);
  EXPECT_FALSE(fromDefault);
  EXPECT_TRUE(fs::exists(platform::WideToUtf8(storage->PhotoPath(item->location, false))));
  ASSERT_TRUE(WaitUntil([&] { return storage->TakeFeedOutcome() == FeedOutcome::failed; }));
  EXPECT_EQ(Cached().size(), 4u) << "an offline start removes nothing";
}

TEST_F(ImmichStorageTest, ARefusalLeavesTheStoredListAndIsNoFailedFeed) {
  FakeImmich server("1.120.0", 3, {"--photos", ServerPath(photos_)});
  settings_.immichServer = platform::Utf8ToWide(server.Server() + "/");
  {
    auto storage = Open();
    ASSERT_TRUE(WaitUntil([&] { return Cached().size() == 3; }));
  }
  const std::string stored = test_support::ReadFile(images_ / "current.xml");
  struct Case {
    const char* what;
    std::string key;
    std::vector<platform::WString> albums;
    FeedOutcome outcome;
    const char* logged;
  } cases[] = {
      {"a wrong key", "wrong", {}, FeedOutcome::arrived, "No photos listed: the API key is wrong"},
      {"a key without the permission", "no-permission", {}, FeedOutcome::arrived, "No photos listed: the API key lacks the permission asset.read"},
      {"an album that is gone", "k3y", {u"gone"}, FeedOutcome::arrived, "No photos listed: the album is gone: gone"},
      {"the server failing", "k3y", {u"a500"}, FeedOutcome::failed, "No photos listed: the server failed (500)"},
  };
  for (const Case& c : cases) {
    settings_.immichKey = c.key;
    settings_.immichAlbums = c.albums;
    test_log::InitLogIn(dir_.path() / "log");
    auto storage = Open();
    FeedOutcome outcome = FeedOutcome::none;
    ASSERT_TRUE(WaitUntil([&] { return (outcome = storage->TakeFeedOutcome()) != FeedOutcome::none; })) << c.what;
    EXPECT_EQ(outcome, c.outcome) << c.what;
    const auto lines = test_log::ReportTexts(log_, "CPhotoStorage::OnListJob");
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], c.logged) << c.what;
    CItemPtr item;
    bool fromDefault = true;
    storage->GetNextImage(item, fromDefault);
    EXPECT_TRUE(item && !fromDefault) << c.what << ": the stored photos still show";
    storage.reset();
    EXPECT_EQ(test_support::ReadFile(images_ / "current.xml"), stored) << c.what;
    EXPECT_EQ(Cached().size(), 3u) << c.what;
  }
}

// The full-size rendition where the largest monitor is longer than the preview and
// the server offers it (3.x); else the preview, under a cache name of its own.
TEST_F(ImmichStorageTest, ALargeMonitorGetsTheFullSizeRenditionWhereTheServerHasIt) {
  struct Case {
    const char* version;
    std::int32_t width, height;
    const char* size;  // the rendition asked for
    std::string tail;  // after the asset's id in the cache name
  } cases[] = {
      {"3.2.2", 1920, 1080, "size=fullsize", "-full"},
      {"3.2.2", 1080, 1920, "size=fullsize", "-full"},
      {"3.2.2", 1280, 1024, "size=preview", ""},
      {"3.2.2", 0, 0, "size=preview", ""},
      {"1.120.0", 1920, 1080, "size=preview", ""},
      {"1.106.0", 2560, 1440, "size=preview", ""},
  };
  // One server per version: each start of one costs more than its cases.
  std::optional<FakeImmich> server;
  std::string serverVersion;
  for (const Case& c : cases) {
    const std::string what = std::string(c.version) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    fs::remove_all(images_);
    fs::create_directories(images_);
    fs::remove(requests_);
    if (serverVersion != c.version) {
      server.reset();
      server.emplace(c.version, 2, std::vector<std::string>{"--photos", ServerPath(photos_), "--request-log", ServerPath(requests_)});
      serverVersion = c.version;
    }
    settings_.immichServer = platform::Utf8ToWide(server->Server());
    auto storage = std::make_unique<CPhotoStorage>();
    storage->SetLargestMonitor(c.width, c.height);
    const platform::WString images = platform::Utf8ToWide((images_ / "").string());
    ASSERT_TRUE(storage->Initialize(images, images, &settings_, false));
    ASSERT_TRUE(WaitUntil([&] { return Cached().size() == 2; })) << what;
    EXPECT_EQ(Cached(), CachedNamesOf(2, c.tail)) << what;
    EXPECT_EQ(test_support::ReadFile(images_ / Cached()[0]), Jpeg(1)) << what;
    storage.reset();
    const std::string requests = test_support::ReadFile(requests_);
    std::size_t asked = 0;
    for (std::size_t at = requests.find("/thumbnail?"); at != std::string::npos; at = requests.find("/thumbnail?", at + 1)) {
      EXPECT_EQ(requests.compare(at + 11, std::strlen(c.size), c.size), 0) << what << ": " << requests.substr(at, 40);
      ++asked;
    }
    EXPECT_EQ(asked, 2u) << what;
  }
}

// A shared link's album, without a key: the link's own key goes in each request's
// query, as the server asks, and no x-api-key header goes anywhere.
TEST_F(ImmichStorageTest, ASharedLinksAlbumIsCachedWithoutAKey) {
  for (const char* version : {"1.120.0", "3.2.2"}) {
    SCOPED_TRACE(version);
    fs::remove_all(images_);
    fs::create_directories(images_);
    fs::remove(requests_);
    FakeImmich server(version, 3, {"--photos", ServerPath(photos_), "--request-log", ServerPath(requests_)});
    settings_.immichKey.clear();
    settings_.immichShare = platform::Utf8ToWide(server.Server() + "/share/SHARE");
    auto storage = Open();
    ASSERT_TRUE(WaitUntil([&] { return Cached().size() == 3; })) << Cached().size();
    EXPECT_EQ(Cached(), CachedNamesOf(3));
    storage.reset();
    // The link's key opens its album: it goes with each request, never into the list.
    const std::string list = test_support::ReadFile(images_ / "current.xml");
    EXPECT_NE(list.find("/thumbnail?size=preview\""), std::string::npos) << list;
    EXPECT_EQ(list.find("SHARE"), std::string::npos) << list;
    const std::string requests = test_support::ReadFile(requests_);
    EXPECT_EQ(requests.find("\"key\": true"), std::string::npos) << requests;
    EXPECT_NE(requests.find("/thumbnail?size=preview&key=SHARE"), std::string::npos) << requests;
  }
}

}  // namespace
