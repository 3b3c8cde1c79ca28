#include <gtest/gtest.h>

#include <cstdlib>

#include "network/downloader.h"
#include "network/feed_url.h"
#include "network/url_parts.h"
#include "support/scoped_variable.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

TEST(CrackUrl, Table) {
  struct Case {
    std::string url;
    platform::Status error;  // 0: splits
    int scheme = 0;
    std::string host = {};
    int port = 0;
    std::string user = {}, password = {}, path = {}, extra = {};
  } cases[] = {
      {"http://h/p/x_M.jpg", 0, kSchemeHttp, "h", 80, "", "", "/p/x_M.jpg", ""},
      {"HTTPS://h:8443/a?b=c#d", 0, kSchemeHttps, "h", 8443, "", "", "/a", "?b=c#d"},
      {"http://u:p@h/a", 0, kSchemeHttp, "h", 80, "u", "p", "/a", ""},
      {"http://u@h:81", 0, kSchemeHttp, "h", 81, "u", "", "", ""},
      {"http://[::1]:8080/x", 0, kSchemeHttp, "[::1]", 8080, "", "", "/x", ""},
      {"http://h?q", 0, kSchemeHttp, "h", 80, "", "", "", "?q"},
      {"ftp://h/x", 0, kSchemeFtp, "h", 21, "", "", "/x", ""},
      {"file:///etc/x", 0, kSchemeFile, "", 0, "", "", "/etc/x", ""},
      {"mailto:a@b", 0, kSchemeMailto, "", 0, "", "", "a@b", ""},
      {"http://" + std::string(259, 'h') + "/", 0, kSchemeHttp, std::string(259, 'h'), 80, "", "",
       "/", ""},
      // Must fail:
      {"http://" + std::string(260, 'h') + "/", 122},
      {"http://h/" + std::string(259, 'p'), 122},
      {"no scheme", 12006},
      {"gopherx://h/", 12006},
      {"://h/", 12006},
      {"http:/h", 12005},
      {"http://:80/x", 12005},
      {"http://h:0/x", 12005},
      {"http://h:65536/x", 12005},
      {"http://h:8a/x", 12005},
  };
  for (const Case& c : cases) {
    UrlParts parts;
    platform::Status error = 99;
    const bool ok = CrackUrl(Utf8ToWide(c.url), parts, error);
    EXPECT_EQ(ok, c.error == 0) << c.url.substr(0, 40);
    EXPECT_EQ(error, c.error) << c.url.substr(0, 40);
    if (!ok) continue;
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(WideToUtf8(parts.host), c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(WideToUtf8(parts.user), c.user) << c.url;
    EXPECT_EQ(WideToUtf8(parts.password), c.password) << c.url;
    EXPECT_EQ(WideToUtf8(parts.path), c.path) << c.url;
    EXPECT_EQ(WideToUtf8(parts.extra), c.extra) << c.url;
  }
}

TEST(RedactUrlSecrets, Table) {
  struct Case {
    std::string url, logged;
  } cases[] = {
      {"http://user:pw@host/x", "http://user:***@host/x"},
      {"http://user:p:w@host:81/x?a@b", "http://user:***@host:81/x?a@b"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host/x?u=a:b@c", "http://host/x?u=a:b@c"},
      {"not a url", "not a url"},
      // A shared link's key in the query; other parameters and the fragment kept.
      {"http://host/api/assets/1/thumbnail?key=s3cr3t", "http://host/api/assets/1/thumbnail?key=***"},
      {"http://host/x?size=preview&KEY=s3cr3t&b=1#f", "http://host/x?size=preview&KEY=***&b=1#f"},
      {"http://u:pw@host/x?key=k&key=", "http://u:***@host/x?key=***&key=***"},
      {"http://host/x?monkey=1&keys=2&key", "http://host/x?monkey=1&keys=2&key"},
      {"http://host/x#?key=k", "http://host/x#?key=k"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(RedactUrlSecrets(Utf8ToWide(c.url))), c.logged) << c.url;
  }
}

// The user part of a URL in every shape it comes in, whether CrackUrl takes the
// URL or refuses it: the log hides the password, saved credits drop the user.
TEST(UrlUser, EveryShapeLosesItsPassword) {
  struct Case {
    std::string url, logged, shown;
  } cases[] = {
      {"http://u:pw@h/x", "http://u:***@h/x", "http://h/x"},
      {"https://u:p:w@h:8443/x?a@b", "https://u:***@h:8443/x?a@b", "https://h:8443/x?a@b"},
      {"//u:pw@h/x", "//u:***@h/x", "//h/x"},
      {"http:\\\\u:pw@h/x", "http:\\\\u:***@h/x", "http:\\\\h/x"},
      {"http:\\\\u:p\\w@h\\x", "http:\\\\u:***@h\\x", "http:\\\\h\\x"},
      {"u:pw@h/x", "u:***@h/x", "h/x"},
      {"http:///u:pw@h/x", "http:///u:***@h/x", "http:///h/x"},
      {"http://a:b@c:d@h/x", "http://a:***@h/x", "http://h/x"},
      {"http://u@h/x", "http://u@h/x", "http://h/x"},
      // No user: an "@" in the path or query, or in text that is no URL.
      {"http://h/x@y", "http://h/x@y", "http://h/x@y"},
      {"http://h/x?u=a:b@c", "http://h/x?u=a:b@c", "http://h/x?u=a:b@c"},
      {"not a url@all", "not a url@all", "not a url@all"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(RedactUrlSecrets(Utf8ToWide(c.url))), c.logged) << c.url;
    EXPECT_EQ(WideToUtf8(WithoutUrlUser(Utf8ToWide(c.url))), c.shown) << c.url;
    // Where CrackUrl finds a password, the shown form has none of it.
    UrlParts parts;
    platform::Status status = platform::kSuccess;
    if (CrackUrl(Utf8ToWide(c.url), parts, status) && !parts.password.empty()) {
      EXPECT_EQ(c.shown.find(WideToUtf8(parts.password)), std::string::npos) << c.url;
    }
  }
}

TEST(CollectionUrl, FeedPerKindOnTheExportHost) {
  test_support::SetVariable("PHOTOSCR_EXPORT_HOST", "127.0.0.1:8080");
  struct Case {
    int kind;
    std::string login, url;
  } cases[] = {
      {1, "", "http://127.0.0.1:8080/export/slideshow-best50.xml"},
      {0, "anna.k", "http://127.0.0.1:8080/export/slideshow-best50.xml"},
      {7, "", "http://127.0.0.1:8080/export/slideshow-best50.xml"},
      {2, "", "http://127.0.0.1:8080/export/slideshow-recent100.xml"},
      {3, "anna.k", "http://127.0.0.1:8080/export/scr-photos.xml?author=anna.k"},
      {3, "a b&c=d", "http://127.0.0.1:8080/export/scr-photos.xml?author=a%20b%26c%3Dd"},
      {3, "Zz-._~", "http://127.0.0.1:8080/export/scr-photos.xml?author=Zz-._~"},
      {3, "\xd0\x90\xd0\xbd\xd1\x8f", "http://127.0.0.1:8080/export/scr-photos.xml?author=%D0%90%D0%BD%D1%8F"},
      {3, "", "http://127.0.0.1:8080/export/scr-photos.xml?author="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(ServiceFeedUrl(c.kind, Utf8ToWide(c.login))), c.url)
        << c.kind << " " << c.login;
  }
  test_support::SetVariable("PHOTOSCR_EXPORT_HOST", std::nullopt);
  EXPECT_EQ(WideToUtf8(ExportHost()), PHOTOSCR_EXPORT_HOST_BUILT);
}

}  // namespace
