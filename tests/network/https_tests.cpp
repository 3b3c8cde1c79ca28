// https against the photo service in its TLS mode, with an authority the test
// makes itself (the host's openssl) and names to the HTTP layer through the
// test-only PHOTOSCR_TEST_CA_FILE. Linux: the Windows build trusts the system's
// store only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "network/downloader.h"
#include "network/log_lines.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;

constexpr char kMethod[] = "CDownloader::DownloadFile";

void Run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// An authority, certificates it signed for 127.0.0.1 and for another name, and a
// self-signed one for 127.0.0.1.
class TestAuthority {
 public:
  explicit TestAuthority(const fs::path& dir) : dir_(dir) {}

  void Make() {
    fs::create_directories(dir_);
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=photoscr-test-ca -keyout " + P("ca.key") +
        " -out " + P("ca.pem"));
    Signed("good", "IP:127.0.0.1");
    Signed("wrong-name", "DNS:photos.example.invalid");
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
        " -keyout " + P("self.key") + " -out " + P("self.pem"));
  }

  test_support::ServiceTls Tls(const std::string& name) const {
    return {dir_ / (name + ".pem"), dir_ / (name + ".key")};
  }
  std::string Authority() const { return (dir_ / "ca.pem").string(); }

 private:
  std::string P(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }

  void Signed(const std::string& name, const std::string& altName) {
    test_support::WriteFile(dir_ / (name + ".ext"), "subjectAltName=" + altName + "\n");
    Run("openssl req -new -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + P(name + ".key") + " -out " +
        P(name + ".csr"));
    Run("openssl x509 -req -days 2 -in " + P(name + ".csr") + " -CA " + P("ca.pem") + " -CAkey " + P("ca.key") +
        " -CAcreateserial -extfile " + P(name + ".ext") + " -out " + P(name + ".pem"));
  }

  fs::path dir_;
};

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    authority_ = new TestAuthority(caDir_.path());
    authority_->Make();
  }
  static void TearDownTestSuite() {
    delete authority_;
    authority_ = nullptr;
  }
  void SetUp() override {
    test_support::WriteTestPhotoFolder(dir_ / "service", 2);
    log_ = test_log::InitLogIn(dir_ / "log");
  }
  void TearDown() override { test_support::SetVariable("PHOTOSCR_TEST_CA_FILE", std::nullopt); }

  std::vector<std::string> Lines() const { return test_log::ReportTexts(log_, kMethod); }

  static inline test_support::TempDir caDir_;
  static inline TestAuthority* authority_ = nullptr;
  test_support::TempDir dir_;
  fs::path log_;
  CDownloader downloader_;
};

TEST_F(HttpsTest, OnlyACertificateOfATrustedAuthorityForThisHostIsAccepted) {
  struct Case {
    const char* what;
    std::string certificate;
    bool trustTestAuthority;
    bool ok;
    std::string detail;  // in the log line that names the refusal
  } cases[] = {
      {"signed by the trusted authority for 127.0.0.1", "good", true, true, ""},
      {"the same, with only the system's store", "good", false, false, "SSL certificate problem"},
      {"self-signed", "self", true, false, "SSL certificate problem"},
      {"signed for another host name", "wrong-name", true, false, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_log::InitLogIn(dir_ / "log");
    const test_support::ServiceTls tls = authority_->Tls(c.certificate);
    test_support::PhotoServiceProcess service(dir_ / "service", &tls);
    test_support::SetVariable("PHOTOSCR_TEST_CA_FILE",
                              c.trustTestAuthority ? std::optional<std::string>(authority_->Authority())
                                                   : std::nullopt);
    std::string buffer;
    const std::string url = service.Url("/photos/1_M.jpg");
    ASSERT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_EQ(downloader_.DownloadFile(Utf8ToWide(url), nullptr, &buffer), c.ok);
    const auto lines = Lines();
    if (c.ok) {
      EXPECT_EQ(buffer, test_support::TestPhotoJpeg(1, "M"));
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_TRUE(buffer.empty());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "HttpSendRequest 12175");
    EXPECT_EQ(lines[1].rfind("The server's certificate is not trusted: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(c.detail), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Failed with code = 0x2f8f URL:" + url);
  }
}

// A photo over https goes to its file like one over http.
TEST_F(HttpsTest, APhotoArrivesWhole) {
  const test_support::ServiceTls tls = authority_->Tls("good");
  test_support::PhotoServiceProcess service(dir_ / "service", &tls);
  test_support::SetVariable("PHOTOSCR_TEST_CA_FILE", authority_->Authority());
  fs::create_directories(dir_ / "images");
  const platform::WString target = Utf8ToWide((dir_ / "images" / "2").string());
  ASSERT_TRUE(downloader_.DownloadFile(Utf8ToWide(service.Url("/photos/2_XL.jpg")), &target, nullptr));
  EXPECT_EQ(test_support::ReadFile(dir_ / "images" / "2"), test_support::TestPhotoJpeg(2, "XL"));
}

}  // namespace
#endif
