#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which the test sockets also need
#include <windows.h>
#endif

#include "network/downloader.h"
#include "network/canned_server.h"
#include "network/log_lines.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace {

using platform::Utf8ToWide;
namespace fs = std::filesystem;
using test_support::ReadFile;

constexpr char kMethod[] = "CDownloader::DownloadFile";

// A loopback port that nothing listens on (taken from the system, then released).
int ClosedPort() {
  test_support::net::Start();
  const test_support::net::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  test_support::net::Close(fd);
  return ntohs(address.sin_port);
}

class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::WriteTestPhotoFolder(dir_ / "service", 3);
    // A photo without extension, the form the stored lists ask for, and a body
    // larger than one read chunk.
    test_support::WriteFile(dir_ / "service" / "big", std::string(3 * 32000 + 17, 'b'));
    test_support::WriteFile(dir_ / "service" / "empty", "");
    service_ = std::make_unique<test_support::PhotoServiceProcess>(dir_ / "service");
    log_ = test_log::InitLogIn(dir_ / "log");
    std::filesystem::create_directories(dir_ / "images");
  }

  platform::WString Url(const std::string& path) const { return Utf8ToWide(service_->Url(path)); }
  platform::WString Target(const std::string& name) const {
    return Utf8ToWide((dir_ / "images" / name).string());
  }
  std::vector<std::string> Lines() const { return test_log::ReportTexts(log_, kMethod); }
  std::size_t FilesInImages() const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir_ / "images")) ++n;
    return n;
  }

  test_support::TempDir dir_;
  std::unique_ptr<test_support::PhotoServiceProcess> service_;
  std::filesystem::path log_;
  CDownloader downloader_;
};

TEST_F(DownloadFileTest, BodyGoesToTheFileInChunks) {
  const platform::WString target = Target("big");
  ASSERT_TRUE(downloader_.DownloadFile(Url("/photos/big"), &target, nullptr));
  EXPECT_EQ(ReadFile(dir_ / "images" / "big"), std::string(3 * 32000 + 17, 'b'));
  EXPECT_EQ(FilesInImages(), 1u);  // no temporary file left behind
  EXPECT_TRUE(Lines().empty());
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)");
}

TEST_F(DownloadFileTest, FeedGoesToTheBuffer) {
  std::string buffer = "old";
  ASSERT_TRUE(downloader_.DownloadFile(Url("/export/slideshow-best50.xml"), nullptr, &buffer));
  EXPECT_NE(buffer.find("<best>"), std::string::npos);
}

TEST_F(DownloadFileTest, TheFragmentIsNotSent) {
  std::string buffer;
  ASSERT_TRUE(downloader_.DownloadFile(Url("/export/slideshow-best50.xml?a=1#/photos/big"), nullptr,
                                       &buffer));
  EXPECT_NE(buffer.find("<best>"), std::string::npos);
  ASSERT_EQ(service_->Requests().size(), 1u);
  EXPECT_EQ(service_->Requests()[0].path, "/export/slideshow-best50.xml?a=1");
}

TEST_F(DownloadFileTest, WithTargetAndBufferOnlyTheFileReceivesTheBody) {
  const platform::WString target = Target("big");
  std::string buffer = "old";
  ASSERT_TRUE(downloader_.DownloadFile(Url("/photos/big"), &target, &buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(ReadFile(dir_ / "images" / "big").size(), 3 * 32000 + 17);
}

TEST_F(DownloadFileTest, EmptyBodySucceedsWithoutTouchingTheFile) {
  test_support::WriteFile(dir_ / "images" / "kept", "earlier");
  const platform::WString kept = Target("kept");
  EXPECT_TRUE(downloader_.DownloadFile(Url("/photos/empty"), &kept, nullptr));
  EXPECT_EQ(ReadFile(dir_ / "images" / "kept"), "earlier");
  const platform::WString fresh = Target("fresh");
  EXPECT_TRUE(downloader_.DownloadFile(Url("/photos/empty"), &fresh, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "images" / "fresh"));
  std::string buffer = "old";
  EXPECT_TRUE(downloader_.DownloadFile(Url("/photos/empty"), nullptr, &buffer));
  EXPECT_TRUE(buffer.empty());
}

TEST_F(DownloadFileTest, RedirectsAreFollowedToTheFinalBody) {
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    std::string buffer;
    EXPECT_TRUE(downloader_.DownloadFile(
        Url(std::string("/fault/redirect-") + code + "/photos/1_M.jpg"), nullptr, &buffer))
        << code;
    EXPECT_EQ(buffer, test_support::TestPhotoJpeg(1, "M")) << code;
  }
}

TEST_F(DownloadFileTest, UserAndPasswordReachTheServerButNotTheLog) {
  const std::string port = std::to_string(service_->port());
  std::string buffer;
  ASSERT_TRUE(downloader_.DownloadFile(
      Utf8ToWide("http://anna:s3cret@127.0.0.1:" + port + "/photos/1_M.jpg"), nullptr, &buffer));
#ifndef _WIN32
  // WinINet sends the credentials only when the server asks for them.
  EXPECT_EQ(service_->Requests().at(0).Header("Authorization"), "Basic YW5uYTpzM2NyZXQ=");
#endif

  const std::string closed = std::to_string(ClosedPort());
  EXPECT_FALSE(downloader_.DownloadFile(
      Utf8ToWide("http://anna:s3cret@127.0.0.1:" + closed + "/x"), nullptr, &buffer));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Failed with code = 0x2efd URL:http://anna:***@127.0.0.1:" + closed + "/x");
}

// Each failure: the exact report texts and what is left in the image folder.
TEST_F(DownloadFileTest, FailureTable) {
  const std::string base = service_->Url("");
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const std::string longHost = "http://" + std::string(260, 'h') + "/x";
  struct Case {
    std::string url;
    std::vector<std::string> lines;
  } cases[] = {
      {base + "/photos/missing_XL",
       {"HTTP response: 404 URL:/photos/missing_XL", "HTTP response: 404"}},
      {base + "/fault/status-404/photos/1_M.jpg?size=XL",
       {"HTTP response: 404 URL:/fault/status-404/photos/1_M.jpg?size=XL", "HTTP response: 404"}},
      {base + "/fault/status-500/photos/1_M.jpg",
       {"HTTP response: 500 URL:/fault/status-500/photos/1_M.jpg", "HTTP response: 500"}},
      {base + "/fault/status-206/photos/1_M.jpg",
       {"HTTP response: 206 URL:/fault/status-206/photos/1_M.jpg", "HTTP response: 206"}},
      {"ftp://127.0.0.1/photos/1_M.jpg", {"wrong internet scheme"}},
      {"file:///etc/hostname", {"wrong internet scheme"}},
      {"not a url", {"InternetCrackUrl. Error:12006", "Failed with code = 0x2ee6 URL:not a url"}},
      {longHost, {"InternetCrackUrl. Error:122", "Failed with code = 0x7a URL:" + longHost}},
      {closed + "/x", {"HttpSendRequest 12029", "Failed with code = 0x2efd URL:" + closed + "/x"}},
      {base + "/fault/cut-40000/photos/big",
       {"InternetReadFile 12030",
        "Failed with code = 0x2efe URL:" + base + "/fault/cut-40000/photos/big"}},
      {base + "/fault/redirect-loop/photos/1_M.jpg",
       {"HttpSendRequest 12156",
        "Failed with code = 0x2f7c URL:" + base + "/fault/redirect-loop/photos/1_M.jpg"}},
      {base + "/fault/redirect-to-ftp/photos/1_M.jpg",
       {"HttpSendRequest 12156",
        "Failed with code = 0x2f7c URL:" + base + "/fault/redirect-to-ftp/photos/1_M.jpg"}},
      {"https://127.0.0.1:" + std::to_string(service_->port()) + "/photos/1_M.jpg",
       {"HttpSendRequest 12157", "Failed with code = 0x2f7d URL:https://127.0.0.1:" +
                                     std::to_string(service_->port()) + "/photos/1_M.jpg"}},
  };
  for (const Case& c : cases) {
    test_log::InitLogIn(dir_ / "log");
    const platform::WString target = Target("photo");
    EXPECT_FALSE(downloader_.DownloadFile(Utf8ToWide(c.url), &target, nullptr)) << c.url;
    EXPECT_EQ(Lines(), c.lines) << c.url;
    EXPECT_EQ(FilesInImages(), 0u) << c.url;
  }
}

TEST_F(DownloadFileTest, NoTargetAtAllFailsSilently) {
  EXPECT_FALSE(downloader_.DownloadFile(Url("/photos/1_M.jpg"), nullptr, nullptr));
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(DownloadFileTest, CutOffPhotoLeavesNoFileUnderItsName) {
  test_support::WriteFile(dir_ / "images" / "photo", "earlier");
  const platform::WString target = Target("photo");
  EXPECT_FALSE(downloader_.DownloadFile(Url("/fault/cut-40000/photos/big"), &target, nullptr));
  EXPECT_EQ(ReadFile(dir_ / "images" / "photo"), "earlier");
  EXPECT_EQ(FilesInImages(), 1u);
}

TEST_F(DownloadFileTest, FileThatCannotBeCreatedGivesTheComHandlerLine) {
  const platform::WString target = Utf8ToWide((dir_ / "no-such-folder" / "photo").string());
  const std::string url = service_->Url("/photos/1_M.jpg");
  EXPECT_FALSE(downloader_.DownloadFile(Utf8ToWide(url), &target, nullptr));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The description is the system's text for the error, then the code and its message.
#ifdef _WIN32
  // FormatMessage's text for ERROR_PATH_NOT_FOUND in the user's language ("Path not
  // found." in English), as the log narrows it.
  wchar_t* system_text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_PATH_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&system_text), 0, nullptr);
  ASSERT_NE(length, 0u);
  platform::WString wide(system_text, system_text + length);
  LocalFree(system_text);
  while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u' ')) wide.pop_back();
  const std::string text = platform::NarrowForLog(wide);
#else
  const std::string text = "No such file or directory";
#endif
  EXPECT_EQ(lines[0], text + "\n (_com_error: HRESULT=0x80070003, message: '" + text + "') URL:" + url);
}

// The time limits at a thirtieth of their real values, so that each is seen at
// work against the others: 60 s to connect, 30 s without a byte, and at least
// 1 KB/s over every 30 s once connected.
TEST_F(DownloadFileTest, StallsAreGivenUpOnAtTheTimeLimits) {
  using std::chrono::milliseconds;
  constexpr double kScale = 1.0 / 30;
  const auto limit = milliseconds(30000) * kScale;    // idle time and rate window
  const auto connect = milliseconds(60000) * kScale;  // the next longer limit
  downloader_.SetTimeouts(platform::HttpTimeouts{}.Scaled(kScale));
  struct Case {
    std::string path;
    std::string first;
  } cases[] = {
      {"/fault/hang/photos/1_M.jpg", "HttpSendRequest 12002"},  // no answer at all
      {"/fault/stall/photos/big", "InternetReadFile 12002"},    // the headers, then nothing
      {"/fault/stall-after-5000/photos/big", "InternetReadFile 12002"},
      // A byte every 100 ms: never quiet for the idle time, but far below the rate.
      {"/fault/slow-10/photos/big", "InternetReadFile 12002"},
  };
  for (const Case& c : cases) {
    test_log::InitLogIn(dir_ / "log");
    const platform::WString target = Target("photo");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(downloader_.DownloadFile(Url(c.path), &target, nullptr)) << c.path;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, limit) << c.path;
    EXPECT_LT(elapsed, connect) << c.path;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << c.path;
    EXPECT_EQ(lines[0], c.first) << c.path;
    EXPECT_EQ(FilesInImages(), 0u) << c.path;
  }
  // A slow body above the minimum rate, lasting two windows, is taken whole.
  test_support::WriteFile(dir_ / "service" / "steady", std::string(6000, 's'));
  const platform::WString target = Target("steady");
  EXPECT_TRUE(downloader_.DownloadFile(Url("/fault/slow-3000/photos/steady"), &target, nullptr));
  EXPECT_EQ(ReadFile(dir_ / "images" / "steady"), std::string(6000, 's'));
}

TEST_F(DownloadFileTest, ARedirectLoopIsFollowedExactly30Times) {
  std::string buffer;
  EXPECT_FALSE(downloader_.DownloadFile(Url("/fault/redirect-loop/photos/1_M.jpg"), nullptr, &buffer));
  EXPECT_EQ(Lines().at(0), "HttpSendRequest 12156");
  // The request itself and the 30 redirects followed; the 31st is refused.
  EXPECT_EQ(service_->Requests().size(), 31u);
}

TEST_F(DownloadFileTest, RequestsCarryNoHeadersButHostAndUserAgent) {
  std::string buffer;
  ASSERT_TRUE(downloader_.DownloadFile(Url("/photos/1_M.jpg"), nullptr, &buffer));
  const auto headers = service_->Requests().at(0).headers;
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));
  EXPECT_EQ(headers.at("User-Agent"), "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)");
}

// An endless body stops at the cap of its kind; nothing stays in the folder.
TEST_F(DownloadFileTest, EndlessBodiesEndAtTheirCap) {
  test_net::CannedServer server("HTTP/1.1 200 OK\r\n\r\n", true);
  const std::string url = server.Url("/endless");
  const platform::WString target = Target("endless");
  EXPECT_FALSE(downloader_.DownloadFile(Utf8ToWide(url), &target, nullptr));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Photo longer than 67108864 bytes",
                                               "Failed with code = 0xdf URL:" + url}));
  EXPECT_EQ(FilesInImages(), 0u);
  test_log::InitLogIn(dir_ / "log");
  std::string buffer;
  EXPECT_FALSE(downloader_.DownloadFile(Utf8ToWide(url), nullptr, &buffer));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Feed longer than 67108864 bytes",
                                               "Failed with code = 0x8 URL:" + url}));
  // The endless body of a refused answer is dropped after a while, not drained forever.
  test_log::InitLogIn(dir_ / "log");
  test_net::CannedServer refusing("HTTP/1.1 404 Not Found\r\n\r\n", true);
  EXPECT_FALSE(downloader_.DownloadFile(Utf8ToWide(refusing.Url("/endless")), &target, nullptr));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"HTTP response: 404 URL:/endless",
                                               "HTTP response: 404"}));
  EXPECT_EQ(FilesInImages(), 0u);
}

TEST_F(DownloadFileTest, LowDiskSpaceStopsCachingWithOneLine) {
  const platform::WString target = Target("1");
  const std::string folder = (dir_ / "images").string() + static_cast<char>(platform::kPathSeparator);
  downloader_.SetDiskMargin(std::numeric_limits<std::uint64_t>::max());
  const std::string line = "Free disk space below 18446744073709551615 bytes, photos are not "
                           "cached. Folder:" + folder;
  EXPECT_FALSE(downloader_.DownloadFile(Url("/photos/1_M.jpg"), &target, nullptr));
  EXPECT_FALSE(downloader_.DownloadFile(Url("/photos/1_M.jpg"), &target, nullptr));
  EXPECT_EQ(Lines(), std::vector<std::string>{line});
  EXPECT_TRUE(service_->Requests().empty());  // nothing was fetched
  EXPECT_EQ(FilesInImages(), 0u);
  // Feeds live in memory and still arrive.
  std::string buffer;
  EXPECT_TRUE(downloader_.DownloadFile(Url("/export/slideshow-best50.xml"), nullptr, &buffer));
  // With room again photos are cached, and the next shortage is told again.
  downloader_.SetDiskMargin(0);
  EXPECT_TRUE(downloader_.DownloadFile(Url("/photos/1_M.jpg"), &target, nullptr));
  downloader_.SetDiskMargin(std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(downloader_.DownloadFile(Url("/photos/2_M.jpg"), &target, nullptr));
  EXPECT_EQ(Lines(), (std::vector<std::string>{line, line}));
}

// The photo cap keeps a body of exactly its size and refuses one byte more; the
// free space is looked at again during a long body.
TEST_F(DownloadFileTest, PhotoCapAndFreeSpaceDuringTheBody) {
  constexpr std::size_t kCap = 70000;
  downloader_.SetPhotoLimit(kCap);
  struct Case {
    std::size_t size;
    bool ok;
  } cases[] = {{kCap - 1, true}, {kCap, true}, {kCap + 1, false}};
  for (const Case& c : cases) {
    test_log::InitLogIn(dir_ / "log");
    test_net::CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n" +
                                  std::string(c.size, 'p'));
    const platform::WString target = Target("capped");
    EXPECT_EQ(downloader_.DownloadFile(Utf8ToWide(server.Url("/p")), &target, nullptr), c.ok) << c.size;
    if (c.ok) {
      EXPECT_EQ(fs::file_size(dir_ / "images" / "capped"), c.size);
      EXPECT_TRUE(Lines().empty());
      fs::remove(dir_ / "images" / "capped");
    } else {
      EXPECT_EQ(Lines(), (std::vector<std::string>{"Photo longer than 70000 bytes",
                                                   "Failed with code = 0xdf URL:" + server.Url("/p")}));
    }
    EXPECT_EQ(FilesInImages(), 0u) << c.size;
  }

  // The disk fills while the body arrives: the margin rises once 8 MiB minus a
  // byte are out, before the client can have the byte that makes 8 MiB.
  test_log::InitLogIn(dir_ / "log");
  downloader_.SetPhotoLimit(kMaxPhotoBytes);
  downloader_.SetDiskMargin(0);
  constexpr std::size_t kStep = 8u * 1024 * 1024;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kStep + 4096) + "\r\n\r\n";
  test_net::CannedServer server(head + std::string(kStep + 4096, 'd'), false, head.size() + kStep - 1,
                                [this] { downloader_.SetDiskMargin(std::numeric_limits<std::uint64_t>::max()); });
  const platform::WString target = Target("filling");
  EXPECT_FALSE(downloader_.DownloadFile(Utf8ToWide(server.Url("/d")), &target, nullptr));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Free disk space below 18446744073709551615 bytes", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "Failed with code = 0x70 URL:" + server.Url("/d"));
  EXPECT_EQ(FilesInImages(), 0u);
}

// Headers of a job (an API key) reach the server, never the log, and are not
// carried along a redirect.
TEST_F(DownloadFileTest, JobHeadersGoToThisServerOnly) {
  const std::vector<platform::HttpHeader> key{{"x-api-key", "k3y-s3cret"}};
  std::string buffer;
  ASSERT_TRUE(downloader_.DownloadFile(Url("/photos/1_M.jpg"), nullptr, &buffer, key));
  EXPECT_EQ(buffer, test_support::TestPhotoJpeg(1, "M"));
  ASSERT_EQ(service_->Requests().size(), 1u);
  EXPECT_EQ(service_->Requests()[0].Header("x-api-key"), "k3y-s3cret");
  service_->ClearRequests();

  struct Case {
    const char* what;
    std::string path;
    std::vector<platform::HttpHeader> headers;
    std::string first;
    std::size_t requests;
  } cases[] = {
      {"a redirect is refused", "/fault/redirect-302/photos/1_M.jpg", key, "HttpSendRequest 12156", 1},
      {"a line break in a value", "/photos/1_M.jpg", {{"x-api-key", "k3y-s3cret\r\nHost: elsewhere"}},
       "HttpAddRequestHeaders 87 x-api-key", 0},
      {"a name that is no token", "/photos/1_M.jpg", {{"x api key", "k3y-s3cret"}},
       "HttpAddRequestHeaders 87 x api key", 0},
  };
  for (const Case& c : cases) {
    test_log::InitLogIn(dir_ / "log");
    EXPECT_FALSE(downloader_.DownloadFile(Url(c.path), nullptr, &buffer, c.headers)) << c.what;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[0], c.first) << c.what;
    EXPECT_EQ(ReadFile(log_).find("s3cret"), std::string::npos) << c.what;
    EXPECT_EQ(service_->Requests().size(), c.requests) << c.what;
    service_->ClearRequests();
  }
}

TEST_F(DownloadFileTest, FeedLongerThanTheCapFails) {
  test_support::WriteFile(dir_ / "service" / "huge", std::string(kMaxFeedBytes + 1, 'x'));
  std::string buffer;
  EXPECT_FALSE(downloader_.DownloadFile(Url("/photos/huge"), nullptr, &buffer));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Feed longer than 67108864 bytes");
  EXPECT_EQ(lines[1], "Failed with code = 0x8 URL:" + service_->Url("/photos/huge"));
}

}  // namespace

namespace {

// Receives nothing: only for starting a downloader with a proxy choice.
class IdleOwner : public CDownloader::Owner {
 public:
  platform::WString ImageFolder() override { return u"/nonexistent/"; }
  void OnWorkerStarted() override {}
  void OnListDownloaded(DownloadJob&, std::string) override {}
  void OnPhotoDownloaded(DownloadJob&) override {}
  void OnDownloadFailed() override {}
};

TEST_F(DownloadFileTest, TheProxyChoiceDecidesWhetherTheSystemProxyIsUsed) {
  test_support::TempDir proxyRoot;
  test_support::WriteTestPhotoFolder(proxyRoot.path(), 1);
  // The second service plays the proxy: it answers an absolute request URL from
  // its own folder and records it.
  test_support::PhotoServiceProcess proxy(proxyRoot.path());
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  test_support::SetVariable("http_proxy", proxyUrl);
  test_support::SetVariable("HTTP_PROXY", proxyUrl);
  test_support::SetVariable("no_proxy", std::nullopt);
  test_support::SetVariable("NO_PROXY", std::nullopt);
  const std::string url = service_->Url("/photos/1_M.jpg");
  std::string buffer;

  // Constructed: the system's configuration applies.
  ASSERT_TRUE(downloader_.DownloadFile(Utf8ToWide(url), nullptr, &buffer));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].path, url);
  EXPECT_TRUE(service_->Requests().empty());

  IdleOwner owner;
  CDownloader direct;
  ASSERT_TRUE(direct.Start(&owner, false));
  ASSERT_TRUE(direct.DownloadFile(Utf8ToWide(url), nullptr, &buffer));
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(service_->Requests().size(), 1u);
  test_support::SetVariable("http_proxy", std::nullopt);
  test_support::SetVariable("HTTP_PROXY", std::nullopt);
}

}  // namespace

namespace {

// Replies that only a hand-written server gives.
TEST_F(DownloadFileTest, UnusualStatusLines) {
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
    std::string firstLine;  // "" when ok
  };
#ifdef _WIN32
  // Wine's WinINet takes a reply that is no HTTP answer as one without a status.
  const std::string notHttp = "HTTP response: 0 URL:/x";
#else
  const std::string notHttp = "HttpSendRequest 12152";
#endif
  const Case cases[] = {
      {"an interim 100 before the final answer",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, ""},
      {"HTTP/1.0 without length: the body ends with the connection",
       "HTTP/1.0 200 OK\r\n\r\nbody", true, ""},
      {"a status that is not a number is no HTTP answer",
       "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok", false, notHttp},
      {"a redirect without Location is a refused answer",
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", false, "HTTP response: 302 URL:/x"},
      {"nothing at all", "", false, notHttp},
  };
  for (const Case& c : cases) {
    test_log::InitLogIn(dir_ / "log");
    test_net::CannedServer server(c.reply);
    std::string buffer;
    EXPECT_EQ(downloader_.DownloadFile(Utf8ToWide(server.Url("/x")), nullptr, &buffer), c.ok) << c.what;
    const auto lines = Lines();
    if (c.ok) {
      EXPECT_TRUE(lines.empty()) << c.what;
      EXPECT_EQ(buffer, c.reply.substr(c.reply.rfind("\r\n\r\n") + 4)) << c.what;
    } else {
      ASSERT_FALSE(lines.empty()) << c.what;
      EXPECT_EQ(lines[0], c.firstLine) << c.what;
    }
  }
}

// A TLS server whose certificate nobody vouches for is refused. (Not on Windows:
// the certificate is made with the host's openssl.)
#ifndef _WIN32
TEST_F(DownloadFileTest, HttpsVerifiesTheServerCertificate) {
  const fs::path tls = dir_ / "tls";
  fs::create_directories(tls);
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                           " -addext subjectAltName=IP:127.0.0.1 -keyout '" + (tls / "key.pem").string() +
                           "' -out '" + (tls / "cert.pem").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  test_support::WriteFile(tls / "server.py", R"(import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(20)
print(listener.getsockname()[1], flush=True)
try:
    connection, _ = listener.accept()
    context.wrap_socket(connection, server_side=True).recv(1024)
except Exception:
    pass
)");
  const std::string run = "python3 '" + (tls / "server.py").string() + "' '" + (tls / "cert.pem").string() +
                          "' '" + (tls / "key.pem").string() + "'";
  FILE* server = ::popen(run.c_str(), "r");
  ASSERT_NE(server, nullptr);
  int port = 0;
  ASSERT_EQ(std::fscanf(server, "%d", &port), 1);
  std::string buffer;
  EXPECT_FALSE(downloader_.DownloadFile(
      Utf8ToWide("https://127.0.0.1:" + std::to_string(port) + "/x"), nullptr, &buffer));
  ::pclose(server);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "HttpSendRequest 12175");
}

#endif
}  // namespace
