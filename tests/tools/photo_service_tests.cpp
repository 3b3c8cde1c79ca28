// The local photo service seen through plain sockets: feeds, photo files, the
// fault prefixes and the request record that client tests rely on.

#include "support/photo_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Quiet time after which a stalled reply counts as sending nothing.
constexpr auto kSilence = 300ms;
// More photos than the recent feed holds, so both feed limits are reached.
constexpr int kPhotoCount = 120;

// The attributes of one image element, kept as text; one that is absent from the feed becomes an
// empty string.
struct FeedImage {
  std::string url, login, id, adult;
};

// A parsed feed. An empty root with no images means the text did not begin with the expected
// declaration.
struct Feed {
  std::string root;
  std::vector<FeedImage> images;
};

// Value of attribute name in the element text, empty when absent.
std::string Attribute(std::string_view element, std::string_view name) {
  // The leading space and the trailing =" make the whole name match: looking for id searches for a
  // space followed by id=", so a longer name that merely ends in id is not taken.
  const std::string key = " " + std::string(name) + "=\"";
  size_t start = element.find(key);
  if (start == element.npos) return {};
  start += key.size();
  // The value runs to the next quote. Without a closing quote the count becomes huge and substr
  // clamps it to the rest of the element.
  return std::string(element.substr(start, element.find('"', start) - start));
}

// Reads the feed text the service writes: declaration, root, one element per image.
Feed ParseFeed(std::string_view text) {
  Feed feed;
  // The constant includes the "<" of the root element, so once it is removed the text starts
  // directly with the root's name.
  constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<";
  if (!text.starts_with(kDeclaration)) return feed;
  text.remove_prefix(kDeclaration.size());
  // Everything up to ">" is taken, so a root with attributes would not equal a bare name such as
  // "best".
  feed.root = std::string(text.substr(0, text.find('>')));
  // The space after "image" is part of the search, and each search resumes one character further
  // on so that the same element is not found twice.
  for (size_t at = text.find("<image "); at != text.npos; at = text.find("<image ", at + 1)) {
    std::string_view element = text.substr(at, text.find("/>", at) - at);
    feed.images.push_back({Attribute(element, "url"), Attribute(element, "login"),
                           Attribute(element, "id"), Attribute(element, "adult")});
  }
  return feed;
}

// Starts a new service on a new folder for each test, so files, faults and recorded requests do
// not carry over from one test to the next.
class PhotoServiceTest : public ::testing::Test {
 protected:
  // The folder is filled before the service starts. adult.txt names photo 2, which is the one
  // photo the feed tests expect to be marked adult.
  PhotoServiceTest() {
    WriteTestPhotoFolder(root_, kPhotoCount);
    WriteFile(root_ / "adult.txt", "2\n");
    service_.emplace(root_);
  }

  // One complete exchange. Extra headers are passed as raw text, so each line must bring its own
  // CRLF.
  HttpResponse Get(const std::string& target, const std::string& headers = {}) {
    return HttpExchange(service_->port(), "GET", target, headers);
  }

  // Sends a GET on a connection the test keeps, to watch a reply arrive.
  std::unique_ptr<LoopbackConnection> Open(const std::string& target) {
    auto connection = std::make_unique<LoopbackConnection>(service_->port());
    connection->Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return connection;
  }

  // The order of these members matters: root_ is built from temp_, and destruction runs in
  // reverse, so the service is gone before its folder is deleted. service_ is optional because it
  // can start only after the constructor has written the files, and one test stops it early.
  TempDir temp_;
  std::filesystem::path root_ = temp_ / "root";
  std::optional<PhotoServiceProcess> service_;
};

TEST_F(PhotoServiceTest, FeedsListTheFolder) {
  struct Row {
    std::string target;
    int status;
    std::string root;
    size_t count;
    std::string first_id;
  };
  // An unknown or empty author gives 404, while a request with no author parameter at all gives
  // 400. "..%2Fadult" decodes to "../adult" and must not be found as a login, and %FF decodes to a
  // byte that is not valid UTF-8. The slow prefix must leave the feed's content unchanged.
  const Row rows[] = {
      {"/export/slideshow-best50.xml", 200, "best", 50, "1"},  // name order, capped
      {"/export/slideshow-recent100.xml", 200, "fresh", 100, "120"},  // newest first, capped
      {"/export/scr-photos.xml?author=anna.k", 200, "user", 3, "1"},
      {"/export/scr-photos.xml?author=anna%2Ek", 200, "user", 3, "1"},  // login is percent-decoded
      {"/fault/slow-1000000/export/slideshow-best50.xml", 200, "best", 50, "1"},
      {"/export/scr-photos.xml?author=nobody", 404, "", 0, ""},
      {"/export/scr-photos.xml?author=", 404, "", 0, ""},
      {"/export/scr-photos.xml?author=..%2Fadult", 404, "", 0, ""},
      {"/export/scr-photos.xml?author=%FF", 404, "", 0, ""},
      {"/export/scr-photos.xml", 400, "", 0, ""},
      {"/export/other.xml", 404, "", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    HttpResponse response = Get(row.target);
    ASSERT_EQ(response.status(), row.status);
    // Error replies carry no feed to parse.
    if (row.status != 200) continue;
    EXPECT_TRUE(response.head.Header("Content-Type").starts_with("text/xml"));
    Feed feed = ParseFeed(response.body);
    EXPECT_EQ(feed.root, row.root);
    // Stops the test on a wrong count, because front() below needs at least one image.
    ASSERT_EQ(feed.images.size(), row.count);
    EXPECT_EQ(feed.images.front().id, row.first_id);
  }
}

TEST_F(PhotoServiceTest, FeedImagesPointAtThisServer) {
  Feed best = ParseFeed(Get("/export/slideshow-best50.xml").body);
  ASSERT_EQ(best.images.size(), 50u);
  for (const FeedImage& image : best.images) {
    SCOPED_TRACE(image.id);
    // Feed links name the M size of the photo and carry this service's own address, so a client
    // that follows them stays on the test server.
    EXPECT_EQ(image.url, service_->Url("/photos/" + image.id + "_M.jpg"));
    EXPECT_EQ(image.adult, image.id == "2" ? "1" : "0");
    // Photos 1 to 3 belong to anna.k, which is also why that author's feed has three images. The
    // others have an empty login.
    bool owned = image.id == "1" || image.id == "2" || image.id == "3";
    EXPECT_EQ(image.login, owned ? "anna.k" : "");
  }
  // The recent feed strictly follows the modification times: 120, 119, ...
  Feed fresh = ParseFeed(Get("/export/slideshow-recent100.xml").body);
  ASSERT_EQ(fresh.images.size(), 100u);
  for (size_t i = 0; i < fresh.images.size(); ++i) {
    // With 120 photos, index 0 must be photo 120 and index 99 photo 21; photos 20 to 1 fall
    // outside the limit of 100.
    EXPECT_EQ(fresh.images[i].id, std::to_string(kPhotoCount - static_cast<int>(i)));
  }
  Feed user = ParseFeed(Get("/export/scr-photos.xml?author=anna.k").body);
  ASSERT_EQ(user.images.size(), 3u);
  EXPECT_EQ(user.images[2].login, "anna.k");
  // The author's feed is in name order, so index 1 is photo 2, the adult one.
  EXPECT_EQ(user.images[1].adult, "1");
}

TEST_F(PhotoServiceTest, PhotosAreServedWhole) {
  HttpResponse photo = Get("/photos/7_XL.jpg");
  ASSERT_EQ(photo.status(), 200);
  EXPECT_EQ(photo.head.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(photo.body, TestPhotoJpeg(7, "XL"));
  EXPECT_EQ(photo.head.Header("Content-Length"), std::to_string(photo.body.size()));
  // Shows that the generated photos differ by size and by number. Otherwise the comparison above
  // would also pass if the wrong photo were served.
  EXPECT_NE(TestPhotoJpeg(7, "XL"), TestPhotoJpeg(7, "M"));
  EXPECT_NE(TestPhotoJpeg(7, "XL"), TestPhotoJpeg(8, "XL"));

  EXPECT_EQ(Get("/photos/9999_XL.jpg").status(), 404);
  // The folder itself is refused with 403 instead of being listed, while unknown paths give 404.
  EXPECT_EQ(Get("/photos/").status(), 403);
  EXPECT_EQ(Get("/nothing/here").status(), 404);

  // HEAD must announce the same length as GET but send no body.
  HttpResponse head = HttpExchange(service_->port(), "HEAD", "/photos/7_XL.jpg");
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.head.Header("Content-Length"), std::to_string(photo.body.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(PhotoServiceTest, ConnectionsStayOpenBetweenRequests) {
  // Both requests use this one connection, so the second succeeds only if the service keeps it
  // open after the first reply.
  LoopbackConnection connection(service_->port());
  for (int i = 1; i <= 2; ++i) {
    connection.Send("GET /photos/" + std::to_string(i) + "_M.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    HttpHead head = connection.ReadHead();
    ASSERT_EQ(head.status, 200);
    // Part of the body may arrive together with the head. Those bytes are kept and reading goes on
    // to exactly Content-Length, which leaves the stream at the start of the next reply.
    std::string body = head.body_start;
    const size_t length = std::stoul(head.Header("Content-Length"));
    EXPECT_FALSE(connection.ReadBody(body, length));
    EXPECT_EQ(body, TestPhotoJpeg(i, "M"));
  }
}

TEST_F(PhotoServiceTest, PathsOutsideTheRootAreRefused) {
  // The secret lies one level above the served root, so a single ".." that got through would reach
  // it.
  WriteFile(temp_ / "secret.txt", "secret outside the root");
  std::filesystem::create_symlink(temp_ / "secret.txt", root_ / "link.txt");
  std::filesystem::create_directories(root_ / "sub");
  WriteFile(root_ / "sub" / "inside.txt", "inside");
  // Covers plain and percent-encoded "..", backslashes (%5C), absolute paths, a symbolic link and
  // a NUL byte. The two rows built from temp_ put a second slash before the folder's path, because
  // joining a root with an absolute path can replace the root. The "./" row names a file inside
  // the root and is still expected to be refused.
  const std::string refused[] = {
      "/photos/../secret.txt",
      "/photos/%2e%2e/secret.txt",
      "/photos/..%2Fsecret.txt",
      "/photos/sub/../../secret.txt",
      "/photos/sub%5C..%5C..%5Csecret.txt",
      "/photos/%2F" + temp_.path().relative_path().string() + "/secret.txt",
      "/photos//" + temp_.path().relative_path().string() + "/secret.txt",
      "/photos/link.txt",
      "/photos/sub/./inside.txt",
      "/photos/sub%00/inside.txt",
  };
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    HttpResponse response = Get(target);
    // The exact error status is left open; what counts is that the request does not succeed and
    // that the secret's text does not leak through an error page.
    EXPECT_NE(response.status(), 200);
    EXPECT_EQ(response.body.find("secret outside"), std::string::npos);
  }
  // A sub-folder inside the root is fine.
  HttpResponse inside = Get("/photos/sub/inside.txt");
  EXPECT_EQ(inside.status(), 200);
  EXPECT_EQ(inside.body, "inside");
}

TEST_F(PhotoServiceTest, FaultStatusesAndRedirects) {
  struct Row {
    std::string target;
    int status;
    std::string location;  // expected Location, empty for none
  };
  // The service's address without a path. It prefixes the expected Location values, and its length
  // is used below to cut a Location back to a request target.
  const std::string base = service_->Url("");
  const Row rows[] = {
      {"/fault/status-503/photos/1_XL.jpg", 503, ""},
      {"/fault/status-404/export/slideshow-best50.xml", 404, ""},
      {"/fault/status-206/photos/1_XL.jpg", 206, ""},
      {"/fault/redirect-301/photos/1_XL.jpg", 301, base + "/photos/1_XL.jpg"},
      {"/fault/redirect-302/photos/1_XL.jpg", 302, base + "/photos/1_XL.jpg"},
      {"/fault/redirect-303/photos/1_XL.jpg", 303, base + "/photos/1_XL.jpg"},
      {"/fault/redirect-307/export/scr-photos.xml?author=anna.k", 307,
       base + "/export/scr-photos.xml?author=anna.k"},
      {"/fault/redirect-308/photos/1_XL.jpg", 308, base + "/photos/1_XL.jpg"},
      {"/fault/redirect-loop/photos/1_XL.jpg", 302, base + "/fault/redirect-loop/photos/1_XL.jpg"},
      {"/fault/redirect-to-ftp/photos/1_XL.jpg", 302,
       "ftp://127.0.0.1:" + std::to_string(service_->port()) + "/photos/1_XL.jpg"},
      {"/fault/redirect-to-file/photos/1_XL.jpg", 302,
       "file://127.0.0.1:" + std::to_string(service_->port()) + "/photos/1_XL.jpg"},
      // A redirect drops only its own prefix, so it can lead to another fault.
      {"/fault/redirect-302/fault/status-500/photos/1_XL.jpg", 302,
       base + "/fault/status-500/photos/1_XL.jpg"},
      // Modes that do not exist or carry bad numbers are refused outright.
      {"/fault/explode/photos/1_XL.jpg", 400, ""},
      {"/fault/status-abc/photos/1_XL.jpg", 400, ""},
      {"/fault/status-99/photos/1_XL.jpg", 400, ""},
      {"/fault/redirect-200/photos/1_XL.jpg", 400, ""},
      {"/fault/cut--1/photos/1_XL.jpg", 400, ""},
      {"/fault/slow-0/photos/1_XL.jpg", 400, ""},
      {"/fault/redirect-to-/photos/1_XL.jpg", 400, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    HttpResponse response = Get(row.target);
    EXPECT_EQ(response.status(), row.status);
    // A missing Location reads as empty, so the rows without a redirect also check that none is
    // sent.
    EXPECT_EQ(response.head.Header("Location"), row.location);
  }
  // The redirect's target is the real photo.
  HttpResponse followed = Get(Get("/fault/redirect-301/photos/1_XL.jpg").head.Header("Location").substr(base.size()));
  EXPECT_EQ(followed.body, TestPhotoJpeg(1, "XL"));
}

TEST_F(PhotoServiceTest, CutSendsFewerBytesThanPromisedThenCloses) {
  const std::string whole = TestPhotoJpeg(1, "XL");
  struct Row {
    std::string target;
    size_t bytes;
  };
  // Faults can be stacked. With cut-40 in front of cut-20 only 20 bytes arrive, and a slow prefix
  // does not change where the cut falls.
  const Row rows[] = {
      {"/fault/cut-100/photos/1_XL.jpg", 100},
      {"/fault/cut-0/photos/1_XL.jpg", 0},
      {"/fault/slow-100000/fault/cut-10/photos/1_XL.jpg", 10},
      {"/fault/cut-40/fault/cut-20/photos/1_XL.jpg", 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    HttpResponse response = Get(row.target);
    EXPECT_EQ(response.status(), 200);
    // The head still promises the full size. Only the difference between this length and the bytes
    // received tells a client that the body was cut.
    EXPECT_EQ(response.head.Header("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(response.body, whole.substr(0, row.bytes));
    EXPECT_TRUE(response.closed);
  }
  // A cut beyond the end delivers the whole body.
  EXPECT_EQ(Get("/fault/cut-100000/photos/1_XL.jpg").body, whole);
}

TEST_F(PhotoServiceTest, StallSendsHeadersThenNothing) {
  const std::string whole = TestPhotoJpeg(1, "XL");
  struct Row {
    std::string target;
    size_t bytes;
  };
  const Row rows[] = {
      {"/fault/stall/photos/1_XL.jpg", 0},
      {"/fault/stall-after-50/photos/1_XL.jpg", 50},
      {"/fault/slow-2000/fault/stall-after-120/photos/1_XL.jpg", 120},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    // A kept connection lets the test see the head, the first bytes and then the silence
    // separately.
    auto connection = Open(row.target);
    HttpHead head = connection->ReadHead();
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(whole.size()));
    // Bytes that came with the head count towards the expected 0, 50 or 120, so reading continues
    // from them.
    std::string body = head.body_start;
    EXPECT_FALSE(connection->ReadBody(body, row.bytes));
    EXPECT_EQ(body, whole.substr(0, row.bytes));
    // Nothing more comes, and the connection stays open.
    EXPECT_EQ(connection->ReadSome(kSilence), std::nullopt);
  }
}

TEST_F(PhotoServiceTest, HangReadsTheRequestButNeverAnswers) {
  auto connection = Open("/fault/hang/photos/1_XL.jpg");
  // The wait also gives the service time to record this request before the next one, so it is the
  // first entry checked below.
  EXPECT_EQ(connection->ReadSome(kSilence), std::nullopt);
  // Meanwhile other clients are served, and the hung request was recorded.
  EXPECT_EQ(Get("/photos/1_M.jpg").status(), 200);
  std::vector<RecordedRequest> requests = service_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/fault/hang/photos/1_XL.jpg");
}

TEST_F(PhotoServiceTest, SlowBodyArrivesWhole) {
  HttpResponse response = Get("/fault/slow-4000/photos/3_XL.jpg");
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.body, TestPhotoJpeg(3, "XL"));
  // Unlike a cut reply, a slow one ends with the connection still open.
  EXPECT_FALSE(response.closed);
}

TEST_F(PhotoServiceTest, RecordsWhatTheClientSent) {
  const std::string agent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";
  // The author decodes to a Cyrillic letter, a space and "b&c". No such login exists, hence 404,
  // but the record must keep the target exactly as it was encoded.
  EXPECT_EQ(Get("/export/scr-photos.xml?author=%D0%B0%20b%26c", "User-Agent: " + agent + "\r\n").status(), 404);
  // The header text ends the head itself with a blank line and then adds the five bytes that
  // Content-Length announces. POST is answered with 405 and still recorded.
  EXPECT_EQ(HttpExchange(service_->port(), "POST", "/photos/1_XL.jpg",
                         "Content-Length: 5\r\nX-Odd: a\tb%41\r\n\r\nhello").status(),
            405);

  std::vector<RecordedRequest> requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/export/scr-photos.xml?author=%D0%B0%20b%26c");
  // The map is looked up with the name as sent, while Header() also finds it in another case.
  EXPECT_EQ(requests[0].headers.at("User-Agent"), agent);
  EXPECT_EQ(requests[0].Header("user-agent"), agent);
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(service_->port()));
  EXPECT_EQ(requests[1].method, "POST");
  // Header values are kept raw: the tab stays and %41 is not turned into "A".
  EXPECT_EQ(requests[1].Header("X-Odd"), "a\tb%41");

  service_->ClearRequests();
  EXPECT_TRUE(service_->Requests().empty());
  EXPECT_EQ(Get("/photos/1_M.jpg").status(), 200);
  // Exactly one entry shows that clearing removed the old requests without stopping the recording.
  ASSERT_EQ(service_->Requests().size(), 1u);
}

TEST_F(PhotoServiceTest, ClientsThatLeaveEarlyDoNotHurtTheService) {
  // Big enough that the reply is still being written when the client goes.
  WriteFile(root_ / "big_XL.jpg", std::string(32 << 20, 'x'));
  for (const std::string target : {"/photos/big_XL.jpg", "/fault/slow-100000/photos/big_XL.jpg",
                                   "/fault/stall/photos/big_XL.jpg", "/fault/hang/photos/1_XL.jpg"}) {
    SCOPED_TRACE(target);
    // The connection is closed at the end of each pass, when this pointer goes out of scope, after
    // at most a short read.
    auto connection = Open(target);
    (void)connection->ReadSome(50ms);
  }
  HttpResponse photo = Get("/photos/2_XL.jpg");
  EXPECT_EQ(photo.status(), 200);
  EXPECT_EQ(photo.body, TestPhotoJpeg(2, "XL"));
}

TEST_F(PhotoServiceTest, DestructionStopsTheServiceAndItsConnections) {
  // Copied now because service_ is empty after the reset, and the port is needed to try connecting
  // again.
  const int port = service_->port();
  auto stalled = Open("/fault/stall/photos/1_XL.jpg");
  // Receiving the head proves that the service is in the middle of this reply when it is stopped.
  ASSERT_EQ(stalled->ReadHead().status, 200);
  service_.reset();
  // An empty string means the other side closed the connection; nullopt would mean it was still
  // open but silent.
  EXPECT_EQ(stalled->ReadSome(kLoopbackTimeout), std::string());
  EXPECT_THROW(LoopbackConnection{port}, std::runtime_error);
}

// Uses no fixture, because the fixture would start a service on an existing folder first.
TEST(PhotoServiceStart, MissingRootFailsClearly) {
  TempDir temp;
  try {
    PhotoServiceProcess service(temp / "missing");
    // Reached only when the constructor returns without throwing.
    FAIL() << "started without a root folder";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("did not start"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace test_support
