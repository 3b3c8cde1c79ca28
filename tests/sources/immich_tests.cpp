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

#include "network/downloader.h"
#include "network/log_lines.h"
#include "sources/immich/immich_client.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"

namespace {

using immich::Api;
using immich::Connection;
using immich::Page;

std::string Fixture(const std::string& name) { return test_support::ReadFile(std::string(IMMICH_FIXTURES) + "/" + name); }

Connection KeyConnection() { return Connection{"http://127.0.0.1:2283", "k3y", "", false}; }

TEST(ImmichClient, TheServerVersionPicksTheCalls) {
  struct Case {
    immich::Version version;
    Api api;
    std::string random, album;
    bool albumIsPost;
  } cases[] = {
      {{1, 106, 0}, Api::kAssetsRandom, "/api/assets/random?count=100", "/api/albums/a1", false},
      {{1, 115, 9}, Api::kAssetsRandom, "/api/assets/random?count=100", "/api/albums/a1", false},
      {{1, 116, 0}, Api::kSearchRandom, "/api/search/random", "/api/albums/a1", false},
      {{2, 5, 0}, Api::kSearchRandom, "/api/search/random", "/api/albums/a1", false},
      {{3, 0, 0}, Api::kSearchOnly, "/api/search/random", "/api/search/metadata", true},
      {{3, 2, 2}, Api::kSearchOnly, "/api/search/random", "/api/search/metadata", true},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.version.major) + "." + std::to_string(c.version.minor);
    EXPECT_EQ(immich::ApiFor(c.version), c.api) << what;
    EXPECT_EQ(immich::RandomRequest(c.api, immich::kRandomBatch).path, c.random) << what;
    const auto album = immich::AlbumRequest(c.api, KeyConnection(), "a1", 2);
    EXPECT_EQ(album.path, c.album) << what;
    EXPECT_EQ(!album.jsonBody.empty(), c.albumIsPost) << what;
  }
  // Images of the timeline only; an album's page by number.
  EXPECT_EQ(immich::RandomRequest(Api::kSearchOnly, 3).jsonBody,
            R"({"size":3,"type":"IMAGE","visibility":"timeline","withExif":true})");
  EXPECT_EQ(immich::AlbumRequest(Api::kSearchOnly, KeyConnection(), "a1", 2).jsonBody,
            R"({"albumIds":["a1"],"page":2,"size":250,"type":"IMAGE","withExif":true})");
}

TEST(ImmichClient, TheKeyIsAHeaderAndNeverInAUrl) {
  const Connection key = KeyConnection();
  const auto headers = immich::Headers(key);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].name, "x-api-key");
  EXPECT_EQ(headers[1].value, "k3y");
  Page page;
  std::string error;
  ASSERT_TRUE(immich::ParseAssets(Fixture("random.json"), Api::kSearchOnly, false, key, page, error)) << error;
  for (const auto& photo : page.photos) EXPECT_EQ(photo.url.find("k3y"), std::string::npos) << photo.url;
  EXPECT_EQ(immich::AlbumRequest(Api::kSearchOnly, key, "a1", 1).path.find("k3y"), std::string::npos);

  // A shared link: no key header, the link's own key in the query.
  Connection shared;
  ASSERT_TRUE(immich::ParseSharedLink("https://photos.example.org/share/AbC-1_x?x=1", shared));
  EXPECT_EQ(shared.server, "https://photos.example.org");
  EXPECT_EQ(shared.shareKey, "AbC-1_x");
  EXPECT_EQ(immich::Headers(shared).size(), 1u);
  EXPECT_EQ(immich::SharedLinkRequest(shared).path, "/api/shared-links/me?key=AbC-1_x");
  for (const char* bad : {"https://photos.example.org/albums/x", "ftp://h/share/k", "https://h/share/", "share/k"}) {
    Connection ignored;
    EXPECT_FALSE(immich::ParseSharedLink(bad, ignored)) << bad;
  }
}

TEST(ImmichClient, AssetsBecomePhotosWithCredits) {
  Page page;
  std::string error;
  ASSERT_TRUE(immich::ParseAssets(Fixture("album-assets.json"), Api::kSearchOnly, true, KeyConnection(), page,
                                  error)) << error;
  // Three assets, one a video.
  ASSERT_EQ(page.photos.size(), 2u);
  const auto& first = page.photos[0];
  EXPECT_EQ(first.url, "http://127.0.0.1:2283/api/assets/" + first.id + "/thumbnail?size=preview");
  EXPECT_EQ(first.cacheName, "immich-" + first.id);
  EXPECT_EQ(first.owner, "Mira Okafor");
  EXPECT_EQ(first.description, "Fishing boats before the fog lifted");
  EXPECT_EQ(first.date, "2026-02-12T08:41:07.000Z");
  EXPECT_EQ(page.nextPage, 0);

  Connection full = KeyConnection();
  full.fullSize = true;
  ASSERT_TRUE(immich::ParseAssets(Fixture("random.json"), Api::kSearchOnly, false, full, page, error)) << error;
  // Of three, one is archived and one offline.
  ASSERT_EQ(page.photos.size(), 1u);
  EXPECT_NE(page.photos[0].url.find("size=fullsize"), std::string::npos);
  EXPECT_EQ(page.photos[0].cacheName, "immich-" + page.photos[0].id + "-full");
}

// What is left out, and names that are never paths.
TEST(ImmichClient, OnlyShowablePhotosWithPlainIds) {
  const std::string good = R"("type":"IMAGE","isTrashed":false,"isOffline":false)";
  struct Case {
    const char* what;
    std::string asset;
    bool album;
    bool kept;
  } cases[] = {
      {"an image of the timeline", R"({"id":"AB-12",)" + good + R"(,"visibility":"timeline"})", false, true},
      {"a video", R"({"id":"ab","type":"VIDEO","visibility":"timeline"})", false, false},
      {"trashed", R"({"id":"ab","type":"IMAGE","isTrashed":true})", false, false},
      {"offline", R"({"id":"ab","type":"IMAGE","isOffline":true})", false, false},
      {"hidden", R"({"id":"ab",)" + good + R"(,"visibility":"hidden"})", true, false},
      {"locked", R"({"id":"ab",)" + good + R"(,"visibility":"locked"})", true, false},
      {"archived, in a chosen album", R"({"id":"ab",)" + good + R"(,"visibility":"archive"})", true, true},
      {"archived, among random ones", R"({"id":"ab",)" + good + R"(,"visibility":"archive"})", false, false},
      {"an id that is a path", R"({"id":"../../x",)" + good + "}", false, false},
      {"an id with a slash", R"({"id":"ab/cd",)" + good + "}", false, false},
      {"no id", "{" + good + "}", false, false},
      {"the file's own name is never used",
       R"({"id":"ab",)" + good + R"(,"originalFileName":"../../../etc/passwd","originalPath":"/etc/passwd"})", false,
       true},
  };
  for (const Case& c : cases) {
    Page page;
    std::string error;
    const std::string json = c.album ? R"({"assets":[)" + c.asset + "]}" : "[" + c.asset + "]";
    ASSERT_TRUE(immich::ParseAssets(json, Api::kSearchRandom, c.album, KeyConnection(), page, error)) << c.what;
    ASSERT_EQ(page.photos.size(), c.kept ? 1u : 0u) << c.what;
    if (c.kept) {
      EXPECT_EQ(page.photos[0].cacheName.find_first_of("/\\."), std::string::npos) << c.what;
      EXPECT_EQ(page.photos[0].cacheName, "immich-" + page.photos[0].id) << c.what;
    }
  }
  // Ids are lower-cased: two spellings of one asset are one cache file on every disk.
  Page page;
  std::string error;
  ASSERT_TRUE(immich::ParseAssets(R"([{"id":"AB-12",)" + good + "}]", Api::kSearchRandom, false, KeyConnection(),
                                  page, error));
  EXPECT_EQ(page.photos.at(0).cacheName, "immich-ab-12");
}

TEST(ImmichClient, HostileAnswersAreRefusedCleanly) {
  struct Case {
    const char* what;
    std::string json;
    std::string error;
  } cases[] = {
      {"100000 levels deep", std::string(100000, '[') + std::string(100000, ']'),
       "answer nested deeper than 64 levels"},
      {"64 MiB long", "[" + std::string(64u * 1024 * 1024 - 2, ' ') + "]", "answer longer than 16777216 bytes"},
      {"not JSON", "[{\"id\":", "not JSON"},
      {"the wrong shape", R"({"id":"x"})", "no list of assets"},
  };
  for (const Case& c : cases) {
    Page page;
    std::string error;
    EXPECT_FALSE(immich::ParseAssets(c.json, Api::kSearchRandom, false, KeyConnection(), page, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  // Brackets inside strings are no nesting; 64 levels are read.
  std::string error;
  EXPECT_TRUE(immich::WithinLimits(R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"["])", error));
  EXPECT_TRUE(immich::WithinLimits(std::string(64, '[') + std::string(64, ']'), error));
  EXPECT_FALSE(immich::WithinLimits(std::string(65, '[') + std::string(65, ']'), error));
}

TEST(ImmichClient, RefusedAnswersSayWhy) {
  struct Case {
    int status;
    std::string body;
    std::string meaning;
  } cases[] = {
      {401, R"({"message":"Invalid API key","statusCode":401})", "the API key is wrong"},
      {403, R"({"message":"Missing required permission: asset.read","statusCode":403})",
       "the API key lacks the permission asset.read"},
      {403, "", "the API key lacks a permission"},
      {404, R"({"message":"Album not found"})", "the album is gone"},
      {500, "", "the server failed (500)"},
      {503, "<html>", "the server failed (503)"},
      {418, "", "unexpected answer 418"},
  };
  for (const Case& c : cases) EXPECT_EQ(immich::ExplainStatus(c.status, c.body), c.meaning) << c.status;
}

// The fake server of tools/, run for one test (python3 of the host, also under Wine).
class FakeImmich {
 public:
  // extra: more options of the server (--photos DIR, --request-log FILE), host paths.
  FakeImmich(const std::string& version, int assets = 3, const std::vector<std::string>& extra = {})
      : process_(Command(version, assets, extra), {.environment = {}, .stdinPipe = true, .dieWithParent = false}) {
    std::string line;
    if (process_.ReadLine(line, std::chrono::seconds(10)) == test_support::LineResult::kLine &&
        line.starts_with("PORT ")) {
      port_ = std::stoi(line.substr(5));
    }
  }
  int port() const { return port_; }
  std::string Server() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static std::vector<std::string> Command(const std::string& version, int assets,
                                          const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"python3", FAKE_IMMICH, "--version", version, "--key", "k3y",
                                  "--assets", std::to_string(assets), "--exit-with-stdin"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  test_support::SpawnedProcess process_;
  int port_ = 0;
};

class ImmichServerTest : public ::testing::Test {
 protected:
  void SetUp() override { log_ = test_log::InitLogIn(dir_.path() / "log"); }

  // One call through the download worker's own GET/POST; the body, or nothing.
  bool Call(const Connection& connection, const immich::Request& request, std::string& body) {
    return downloader_.DownloadFile(platform::Utf8ToWide(connection.server + request.path), nullptr, &body,
                                    immich::Headers(connection), request.jsonBody);
  }
  std::vector<std::string> Lines() const { return test_log::ReportTexts(log_, "CDownloader::DownloadFile"); }

  test_support::TempDir dir_;
  std::filesystem::path log_;
  CDownloader downloader_;
};

TEST_F(ImmichServerTest, EachVersionGivesRandomAndAlbumPhotos) {
  for (const char* version : {"1.106.0", "1.120.0", "3.2.2"}) {
    SCOPED_TRACE(version);
    FakeImmich server(version, 5);
    ASSERT_NE(server.port(), 0);
    Connection connection{server.Server(), "k3y", "", false};
    std::string body;
    ASSERT_TRUE(Call(connection, immich::VersionRequest(), body));
    immich::Version parsed;
    std::string error;
    ASSERT_TRUE(immich::ParseVersion(body, parsed, error)) << error;
    const Api api = immich::ApiFor(parsed);
    ASSERT_TRUE(Call(connection, immich::RandomRequest(api, 4), body));
    Page page;
    ASSERT_TRUE(immich::ParseAssets(body, api, false, connection, page, error)) << error;
    EXPECT_EQ(page.photos.size(), 4u);
    // The album: five photos, its video and its trashed one left out.
    ASSERT_TRUE(Call(connection, immich::AlbumRequest(api, connection, "a1", 1), body));
    ASSERT_TRUE(immich::ParseAssets(body, api, true, connection, page, error)) << error;
    EXPECT_EQ(page.photos.size(), 5u);
    // A photo comes with the key as a header and goes to its cache name.
    std::filesystem::create_directories(dir_.path() / "images");
    const auto& photo = page.photos.at(0);
    const platform::WString target = platform::Utf8ToWide((dir_.path() / "images" / photo.cacheName).string());
    ASSERT_TRUE(downloader_.DownloadFile(platform::Utf8ToWide(photo.url), &target, nullptr, immich::Headers(connection)));
    EXPECT_EQ(test_support::ReadFile(dir_.path() / "images" / photo.cacheName).substr(0, 2), "\xff\xd8");
  }
}

TEST_F(ImmichServerTest, AlbumsArePagedFromVersion3On) {
  FakeImmich server("3.2.2", 260);
  Connection connection{server.Server(), "k3y", "", false};
  std::string body, error;
  std::size_t photos = 0;
  int page = 1, calls = 0;
  while (page != 0 && calls < 10) {
    ASSERT_TRUE(Call(connection, immich::AlbumRequest(Api::kSearchOnly, connection, "a1", page), body));
    Page answer;
    ASSERT_TRUE(immich::ParseAssets(body, Api::kSearchOnly, true, connection, answer, error)) << error;
    photos += answer.photos.size();
    page = answer.nextPage;
    ++calls;
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(photos, 260u);
}

TEST_F(ImmichServerTest, RefusalsMeanWhatTheySay) {
  FakeImmich server("3.2.2");
  struct Case {
    const char* what;
    std::string key;
    std::string album;
    std::string logged;  // the status line the download logs
  } cases[] = {
      {"a wrong key", "wrong", "a1", "HTTP response: 401"},
      {"a key without the permission", "no-permission", "a1", "HTTP response: 403"},
      {"an album that is gone", "k3y", "gone", "HTTP response: 404"},
      {"the server's own failure", "k3y", "a500", "HTTP response: 500"},
  };
  for (const Case& c : cases) {
    test_log::InitLogIn(dir_.path() / "log");
    Connection connection{server.Server(), c.key, "", false};
    std::string body;
    EXPECT_FALSE(Call(connection, immich::AlbumRequest(Api::kSearchOnly, connection, c.album, 1), body)) << c.what;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[1], c.logged) << c.what;
    EXPECT_EQ(test_support::ReadFile(log_).find(c.key == "k3y" ? "k3y" : c.key + "\n"), std::string::npos) << c.what;
  }
}

TEST_F(ImmichServerTest, ASharedLinkListsItsAlbumWithoutAKey) {
  for (const char* version : {"1.120.0", "3.2.2"}) {
    SCOPED_TRACE(version);
    FakeImmich server(version);
    Connection connection;
    ASSERT_TRUE(immich::ParseSharedLink(server.Server() + "/share/SHARE", connection));
    std::string body, error;
    ASSERT_TRUE(Call(connection, immich::SharedLinkRequest(connection), body));
    Page page;
    ASSERT_TRUE(immich::ParseSharedLinkAnswer(body, connection, page, error)) << error;
    EXPECT_EQ(page.albumId, "a1");
    if (std::string(version) == "3.2.2") {
      ASSERT_TRUE(Call(connection, immich::AlbumRequest(Api::kSearchOnly, connection, page.albumId, 1), body));
      ASSERT_TRUE(immich::ParseAssets(body, Api::kSearchOnly, true, connection, page, error)) << error;
    }
    ASSERT_EQ(page.photos.size(), 3u);
    EXPECT_EQ(page.photos[0].owner, "Mira Okafor");
    EXPECT_NE(page.photos[0].url.find("&key=SHARE"), std::string::npos);
  }
}

// A preview that trickles in stays within the download's limits and arrives whole.
TEST_F(ImmichServerTest, ASlowPreviewArrivesWhole) {
  FakeImmich server("3.2.2");
  Connection connection{server.Server(), "k3y", "", false};
  std::string body, error;
  ASSERT_TRUE(Call(connection, immich::RandomRequest(Api::kSearchOnly, 2), body));
  Page page;
  ASSERT_TRUE(immich::ParseAssets(body, Api::kSearchOnly, false, connection, page, error));
  ASSERT_EQ(page.photos.size(), 2u);
  ASSERT_TRUE(downloader_.DownloadFile(platform::Utf8ToWide(page.photos[1].url), nullptr, &body,
                                       immich::Headers(connection)));
  EXPECT_NE(body.find("fake immich asset 2"), std::string::npos);
}

}  // namespace

#include "settings/saver_settings.h"
#include "sources/immich/immich_source.h"

namespace {

// The worker's side of a list fetch, over the real download worker's requests.
class DownloadFetcher : public SourceFetcher {
 public:
  int Fetch(const SourceRequest& request, std::string& body) override {
    std::vector<platform::HttpHeader> headers;
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    int status = 0;
    const bool ok = downloader.DownloadFile(request.url, nullptr, &body, headers, request.body, &status);
    return ok ? 200 : status;
  }
  bool Stopping() const override { return false; }
  void Found(SourcePhoto) override {}
  CDownloader downloader;
};

TEST_F(ImmichServerTest, TheSourceListsThroughTheSeam) {
  FakeImmich server("3.2.2", 4);
  struct Case {
    const char* what;
    std::string key;
    std::vector<platform::WString> albums;
    bool shared;
    SourceProblem problem;
    std::size_t photos;
  } cases[] = {
      {"random photos", "k3y", {}, false, SourceProblem::none, 4},
      {"a chosen album", "k3y", {u"a1"}, false, SourceProblem::none, 4},
      {"a shared link", "", {}, true, SourceProblem::none, 4},
      {"a wrong key", "wrong", {}, false, SourceProblem::wrongKey, 0},
      {"a key without the permission", "no-permission", {u"a1"}, false, SourceProblem::missingPermission, 0},
      {"an album that is gone", "k3y", {u"a1", u"gone"}, false, SourceProblem::albumGone, 0},
      {"the server failing", "k3y", {u"a500"}, false, SourceProblem::unreachable, 0},
  };
  for (const Case& c : cases) {
    SaverSettings settings;
    settings.immichServer = platform::Utf8ToWide(server.Server() + "/");
    settings.immichKey = c.key;
    settings.immichAlbums = c.albums;
    if (c.shared) settings.immichShare = platform::Utf8ToWide(server.Server() + "/share/SHARE");
    ImmichSource source(settings);
    DownloadFetcher fetcher;
    SourceList list;
    const SourceOutcome outcome = source.FetchList(fetcher, list);
    EXPECT_EQ(outcome.problem, c.problem) << c.what << ": " << outcome.detail;
    EXPECT_EQ(list.photos.size(), c.photos) << c.what;
    for (const SourcePhoto& photo : list.photos) {
      EXPECT_EQ(platform::WideToUtf8(source.CacheName(photo.url)), "immich-" + photo.id) << c.what;
      const SourceRequest request = source.PhotoRequest(photo.url);
      EXPECT_EQ(request.headers.size(), c.shared ? 0u : 1u) << c.what;
      EXPECT_EQ(photo.url.find(c.key.empty() ? "\x01" : c.key), std::string::npos) << c.what;
    }
  }
  // The key never goes to another server.
  SaverSettings settings;
  settings.immichServer = platform::Utf8ToWide(server.Server());
  settings.immichKey = "k3y";
  ImmichSource source(settings);
  EXPECT_TRUE(source.PhotoRequest("http://elsewhere.example/api/assets/ab/thumbnail").headers.empty());
  EXPECT_TRUE(source.CacheName("http://h/api/assets/../../x/thumbnail").empty());
}

}  // namespace

#include "catalogue/photo_storage.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;

using test_support::WaitUntil;

// A path of this test as the fake server (a program of the host) names it.
std::string ServerPath(const fs::path& path) {
#ifdef _WIN32
  return test_support::HostPath(path);
#else
  return path.string();
#endif
}

// The storage with the Immich source, end to end on the worker: the list fetched
// call by call, the photos downloaded into the cache, the list stored as a list file.
class ImmichStorageTest : public ImmichServerTest {
 protected:
  void SetUp() override {
    ImmichServerTest::SetUp();
    test_support::SetVariable("PHOTOSCR_REGISTRY_HKCU", (dir_.path() / "hkcu.sqlite").string());
    fs::create_directories(images_);
    fs::create_directories(photos_);
    for (int i = 1; i <= 3; ++i) test_support::WriteFile(photos_ / ("p" + std::to_string(i) + ".jpg"), Jpeg(i));
    settings_.source = SourceKind::immich;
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

  fs::path images_ = dir_.path() / "data" / "immich";
  fs::path photos_ = dir_.path() / "served";
  fs::path requests_ = dir_.path() / "requests.jsonl";
  SaverSettings settings_;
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
    storage.reset();
    // Every call carried the key as a header; no URL and no stored file holds it.
    const std::string requests = test_support::ReadFile(requests_);
    EXPECT_NE(requests.find("/thumbnail?size=preview"), std::string::npos) << requests;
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

// A shared link's album, without a key: the link's own key goes in the query, as
// the server asks, and no x-api-key header goes anywhere.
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
    const std::string requests = test_support::ReadFile(requests_);
    EXPECT_EQ(requests.find("\"key\": true"), std::string::npos) << requests;
    EXPECT_NE(requests.find("/thumbnail?size=preview&key=SHARE"), std::string::npos) << requests;
  }
}

}  // namespace
