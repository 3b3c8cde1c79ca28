/*
 * Checks the Immich client in two stages. The first tests build requests and parse answers from
 * fixtures and literal JSON, without a server. The ones on ImmichServerTest send the same requests
 * through CDownloader to a FakeImmich, sharing a temporary folder, a log and a downloader per
 * test. Control mostly runs from the server's version to an Api value, which picks the requests
 * and goes into ParseAssets again with the answer to fill a Page. The last test takes the path of
 * ImmichSource instead, with DownloadFetcher turning its requests into downloads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "network/downloader.h"
#include "network/log_lines.h"
#include "sources/immich/immich_client.h"
#include "sources/fake_immich.h"
#include "support/temp_dir.h"

namespace {

using immich::Api;
using immich::Connection;
using immich::Page;
using test_support::FakeImmich;

std::string Fixture(const std::string& name) { return test_support::ReadFile(std::string(IMMICH_FIXTURES) + "/" + name); }

// Server, API key, no share key, previews rather than full size. The tests that use it only build
// requests and parse answers, so nothing has to listen on that port.
Connection KeyConnection() { return Connection{"http://127.0.0.1:2283", "k3y", "", false}; }

// The versions sit on both sides of each switch: 1.115.9 still gets the old random call and
// 1.116.0 the search, while 3.0.0 is the first whose albums are read by search too.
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
    // The table spells out count=100, so it holds only while kRandomBatch is 100; change both
    // together.
    EXPECT_EQ(immich::RandomRequest(c.api, immich::kRandomBatch).path, c.random) << what;
    const auto album = immich::AlbumRequest(c.api, KeyConnection(), "a1", 2);
    EXPECT_EQ(album.path, c.album) << what;
    // The request type has no method field checked here: an empty jsonBody stands for a GET and a
    // filled one for a POST.
    EXPECT_EQ(!album.jsonBody.empty(), c.albumIsPost) << what;
  }
  // Images of the timeline only; an album's page by number.
  EXPECT_EQ(immich::RandomRequest(Api::kSearchOnly, 3).jsonBody,
            R"({"size":3,"type":"IMAGE","visibility":"timeline","withExif":true})");
  // The bodies are compared as text, so the order of the members and the lack of spaces count as
  // well as the values.
  EXPECT_EQ(immich::AlbumRequest(Api::kSearchOnly, KeyConnection(), "a1", 2).jsonBody,
            R"({"albumIds":["a1"],"page":2,"size":250,"type":"IMAGE","withExif":true})");
}

TEST(ImmichClient, TheKeyIsAHeaderAndNeverInAUrl) {
  const Connection key = KeyConnection();
  const auto headers = immich::Headers(key);
  // Stops the test here if the key header is missing, since headers[1] below would then be out of
  // range.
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
  // The link's own query, ?x=1, must not end up in the key, and the key keeps its upper and lower
  // case, unlike asset ids.
  ASSERT_TRUE(immich::ParseSharedLink("https://photos.example.org/share/AbC-1_x?x=1", shared));
  EXPECT_EQ(shared.server, "https://photos.example.org");
  EXPECT_EQ(shared.shareKey, "AbC-1_x");
  // One header fewer than with an API key: the one that goes along with either kind of connection.
  EXPECT_EQ(immich::Headers(shared).size(), 1u);
  EXPECT_EQ(immich::SharedLinkRequest(shared).path, "/api/shared-links/me?key=AbC-1_x");
  // In turn: a path other than /share/, a scheme that is not HTTP, an empty key, and no scheme or
  // host at all.
  for (const char* bad : {"https://photos.example.org/albums/x", "ftp://h/share/k", "https://h/share/", "share/k"}) {
    Connection ignored;
    EXPECT_FALSE(immich::ParseSharedLink(bad, ignored)) << bad;
  }
}

TEST(ImmichClient, AssetsBecomePhotosWithCredits) {
  Page page;
  std::string error;
  // The true says that the answer is an album's, which has its list inside an object and follows a
  // different rule for archived photos than a random list does.
  ASSERT_TRUE(immich::ParseAssets(Fixture("album-assets.json"), Api::kSearchOnly, true, KeyConnection(), page,
                                  error)) << error;
  // Three assets, one a video.
  ASSERT_EQ(page.photos.size(), 2u);
  // Refers into page.photos, so it must not be read after page is parsed into again further down.
  const auto& first = page.photos[0];
  EXPECT_EQ(first.url, "http://127.0.0.1:2283/api/assets/" + first.id + "/thumbnail?size=preview");
  EXPECT_EQ(first.cacheName, "immich-" + first.id);
  EXPECT_EQ(first.owner, "Mira Okafor");
  EXPECT_EQ(first.description, "Fishing boats before the fog lifted");
  EXPECT_EQ(first.date, "2026-02-12T08:41:07.000Z");
  // 0 means that no page follows; the paging loop in AlbumsArePagedFromVersion3On ends on it.
  EXPECT_EQ(page.nextPage, 0);

  // Full size changes the cache name as well as the URL. Without the -full ending, a preview and a
  // full picture of one asset would share a file, and a change of the setting would keep showing
  // the old one.
  Connection full = KeyConnection();
  full.fullSize = true;
  // The same page is filled a second time. One photo afterwards, not three, shows that a parse
  // replaces what the page held before.
  ASSERT_TRUE(immich::ParseAssets(Fixture("random.json"), Api::kSearchOnly, false, full, page, error)) << error;
  // Of three, one is archived and one offline.
  ASSERT_EQ(page.photos.size(), 1u);
  EXPECT_NE(page.photos[0].url.find("size=fullsize"), std::string::npos);
  EXPECT_EQ(page.photos[0].cacheName, "immich-" + page.photos[0].id + "-full");
}

// What is left out, and names that are never paths.
TEST(ImmichClient, OnlyShowablePhotosWithPlainIds) {
  // A piece of a JSON object without its braces. Each case puts an id before it and further
  // members after it, so a kept and a dropped asset differ only in what the case is about.
  const std::string good = R"("type":"IMAGE","isTrashed":false,"isOffline":false)";
  struct Case {
    const char* what;
    std::string asset;
    // Picks both the wrapping of the asset and the album flag of the parse; the two archived cases
    // differ in nothing else.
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
    // An album's answer is an object with an assets list, a random one a bare list. The flag given
    // to ParseAssets has to match the wrapping.
    const std::string json = c.album ? R"({"assets":[)" + c.asset + "]}" : "[" + c.asset + "]";
    // The parse succeeds for dropped assets too: one bad entry is skipped and leaves an empty
    // page, not an error for the whole answer.
    ASSERT_TRUE(immich::ParseAssets(json, Api::kSearchRandom, c.album, KeyConnection(), page, error)) << c.what;
    ASSERT_EQ(page.photos.size(), c.kept ? 1u : 0u) << c.what;
    if (c.kept) {
      // Without slashes, backslashes and dots the name cannot step out of the cache folder or name
      // a folder within it.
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

// Each answer must fail with its own message. The first two are balanced, valid JSON, so only the
// limits can refuse them: the long one is two brackets around 67108862 spaces, 67108864 bytes
// against a limit of 16777216.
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
  // The string also holds an escaped quote. A scan that took it for the end of the string would
  // count the bracket behind it as a level.
  EXPECT_TRUE(immich::WithinLimits(R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"["])", error));
  // Both sides of the limit: 64 levels pass and the 65th is refused.
  EXPECT_TRUE(immich::WithinLimits(std::string(64, '[') + std::string(64, ']'), error));
  EXPECT_FALSE(immich::WithinLimits(std::string(65, '[') + std::string(65, ']'), error));
}

// The albums the settings dialog offers: plain ids only (an id goes into a URL and
// a search), names and counts as the server writes them.
TEST(ImmichClient, AlbumListsGivePlainIdsNamesAndCounts) {
  EXPECT_EQ(immich::AlbumsRequest().path, "/api/albums");
  EXPECT_TRUE(immich::AlbumsRequest().jsonBody.empty());
  std::vector<immich::Album> albums;
  std::string error;
  // Six entries, of which two stay. A path, a query, a missing id and a bare number each cost only
  // their own entry, and the parse still succeeds.
  ASSERT_TRUE(immich::ParseAlbums(R"([
      {"id": "5C9D2E7A-6f1b-4a3c-b8e2-7d0f1a2b3c44", "albumName": "Harbour walks", "assetCount": 3},
      {"id": "../../api/admin", "albumName": "path", "assetCount": 1},
      {"id": "a1?key=x", "albumName": "query"},
      {"albumName": "no id"},
      {"id": "b2", "assetCount": "many"},
      7])", albums, error)) << error;
  ASSERT_EQ(albums.size(), 2u);
  // Album ids are lower-cased like asset ids: 5C9D2E7A comes out as 5c9d2e7a.
  EXPECT_EQ(albums[0].id, "5c9d2e7a-6f1b-4a3c-b8e2-7d0f1a2b3c44");
  EXPECT_EQ(albums[0].name, "Harbour walks");
  EXPECT_EQ(albums[0].photos, 3);
  EXPECT_EQ(albums[1].id, "b2");
  // The count was the text "many". An unreadable count becomes 0 and does not cost the album its
  // place, and neither does its missing name.
  EXPECT_EQ(albums[1].photos, 0);
  const struct {
    std::string json;
    std::string error;
  } refused[] = {
      {R"({"albums": []})", "no album list"},
      {"[{", "not JSON"},
      {std::string(100000, '[') + std::string(100000, ']'), "answer nested deeper than 64 levels"},
  };
  for (const auto& row : refused) {
    EXPECT_FALSE(immich::ParseAlbums(row.json, albums, error)) << row.error;
    EXPECT_EQ(error, row.error);
    // On the first round albums still holds the two from the parse above, so this shows that a
    // refused answer clears the list and leaves no stale entries.
    EXPECT_TRUE(albums.empty());
  }
  // A list longer than any real library is cut, not refused.
  std::string many = "[";
  // Every entry after the first gets a comma before it. All have the id "a", so the full count
  // below also shows that repeated ids are not merged.
  for (std::size_t i = 0; i < immich::kMaxListedAlbums + 5; ++i) many += std::string(i ? "," : "") + R"({"id":"a"})";
  ASSERT_TRUE(immich::ParseAlbums(many + "]", albums, error));
  EXPECT_EQ(albums.size(), immich::kMaxListedAlbums);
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
  // For a 403 the permission's name comes out of the message in the body, and an empty body gives
  // the general wording. The 503 has a body that is not JSON, which must not get in the way of the
  // status.
  for (const Case& c : cases) EXPECT_EQ(immich::ExplainStatus(c.status, c.body), c.meaning) << c.status;
}

class ImmichServerTest : public ::testing::Test {
 protected:
  // Starts a log inside this test's own folder. dir_ is declared first and so destroyed last,
  // after the downloader.
  void SetUp() override { log_ = test_log::InitLogIn(dir_.path() / "log"); }

  // One call through the download worker's own GET/POST; the body, or nothing.
  bool Call(const Connection& connection, const immich::Request& request, std::string& body) {
    // The null target makes the answer go to body instead of a file. A status such as 401 or 404
    // makes this return false, which the refusal tests rely on.
    return downloader_.DownloadFile(platform::Utf8ToWide(connection.server + request.path), nullptr, &body,
                                    immich::Headers(connection), request.jsonBody);
  }
  std::vector<std::string> Lines() const { return test_log::ReportTexts(log_, "CDownloader::DownloadFile"); }

  test_support::TempDir dir_;
  std::filesystem::path log_;
  CDownloader downloader_;
};

TEST_F(ImmichServerTest, EachVersionGivesRandomAndAlbumPhotos) {
  // One version for each Api value: 1.106.0 takes the old random call, 1.120.0 the random search
  // and 3.2.2 search alone.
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
    // Asks for 4 of the 5 photos, so the count below shows that the size in the request is obeyed.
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
    // The other way round from Call: a target file and no body.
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
  // Follows nextPage until it is 0. With 250 to a page, 260 photos take two calls, the second
  // bringing the last 10. The limit of 10 calls ends the loop if nextPage never becomes 0.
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
    // Starts the log afresh in the same folder, so log_ still names it. Each case expects exactly
    // the two lines of its own call.
    test_log::InitLogIn(dir_.path() / "log");
    Connection connection{server.Server(), c.key, "", false};
    std::string body;
    EXPECT_FALSE(Call(connection, immich::AlbumRequest(Api::kSearchOnly, connection, c.album, 1), body)) << c.what;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[1], c.logged) << c.what;
    // The key must not reach the log. k3y is looked for anywhere, the other keys, being ordinary
    // words, only at the end of a line.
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
    // Before version 3 the link's answer already lists the photos. From 3 on it only names the
    // album, whose photos take a second request with the link's key.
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
  // photos[1] is the fake's asset 2, whose text must turn up in the body. The list in body has
  // been parsed by now, so the string can be used again.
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
  // Gives the status as the source expects it: 200 for any download that succeeded, otherwise what
  // the download wrote to status, or 0 if it wrote nothing.
  int Fetch(const SourceRequest& request, std::string& body) override {
    std::vector<platform::HttpHeader> headers;
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    int status = 0;
    const bool ok = downloader.DownloadFile(request.url, nullptr, &body, headers, request.body, &status);
    return ok ? 200 : status;
  }
  bool Stopping() const override { return false; }
  // Photos reported one by one are dropped; the test reads the finished SourceList.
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
    // The slash at the end is deliberate: the source must still build working URLs from an address
    // typed that way.
    settings.immichServer = platform::Utf8ToWide(server.Server() + "/");
    settings.immichKey = c.key;
    settings.immichAlbums = c.albums;
    if (c.shared) settings.immichShare = platform::Utf8ToWide(server.Server() + "/share/SHARE");
    ImmichSource source(settings);
    DownloadFetcher fetcher;
    SourceList list;
    const SourceOutcome outcome = source.FetchList(fetcher, list);
    EXPECT_EQ(outcome.problem, c.problem) << c.what << ": " << outcome.detail;
    // In the case with a1 and gone, the first album can be read, yet the list must be empty: one
    // failing album fails the whole fetch.
    EXPECT_EQ(list.photos.size(), c.photos) << c.what;
    for (const SourcePhoto& photo : list.photos) {
      // The cache name is worked out from the URL alone and must agree with the id from the list.
      EXPECT_EQ(platform::WideToUtf8(source.CacheName(photo.url)), "immich-" + photo.id) << c.what;
      const SourceRequest request = source.PhotoRequest(photo.url);
      EXPECT_EQ(request.headers.size(), c.shared ? 0u : 1u) << c.what;
      // A shared link has no API key, and searching for an empty string always succeeds at
      // position 0. The byte \x01 is searched for instead, as no URL here contains it.
      EXPECT_EQ(photo.url.find(c.key.empty() ? "\x01" : c.key), std::string::npos) << c.what;
    }
  }
  // The key never goes to another server.
  SaverSettings settings;
  settings.immichServer = platform::Utf8ToWide(server.Server());
  settings.immichKey = "k3y";
  ImmichSource source(settings);
  EXPECT_TRUE(source.PhotoRequest("http://elsewhere.example/api/assets/ab/thumbnail").headers.empty());
  // The id's place in the path holds "..", so there is no name at all rather than a cleaned-up
  // one.
  EXPECT_TRUE(source.CacheName("http://h/api/assets/../../x/thumbnail").empty());
  // A shared link's key is added to its own server's photo requests only.
  SaverSettings shared;
  shared.immichShare = platform::Utf8ToWide(server.Server() + "/share/SHARE");
  ImmichSource linked(shared);
  const std::string photo = server.Server() + "/api/assets/ab/thumbnail?size=preview";
  EXPECT_EQ(platform::WideToUtf8(linked.PhotoRequest(photo).url), photo + "&key=SHARE");
  // A URL that already carries the key, as those from a shared list do, must not get it twice.
  EXPECT_EQ(platform::WideToUtf8(linked.PhotoRequest(photo + "&key=SHARE").url), photo + "&key=SHARE");
  EXPECT_EQ(platform::WideToUtf8(linked.PhotoRequest("http://elsewhere.example/api/assets/ab/thumbnail").url),
            "http://elsewhere.example/api/assets/ab/thumbnail");
}

}  // namespace
