// https against the photo service in its TLS mode, with an authority the test
// makes itself (the host's openssl). Linux: the authority is named to the HTTP
// layer through the test-only PHOTOSCR_TEST_CA_FILE. Windows (under Wine): WinINet
// trusts the system's store only, so the test puts the authority into the root
// store of its own prefix for the length of a case.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "network/downloader.h"
#include "network/log_lines.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "support/trusted_root_win32.h"
#endif

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;

constexpr char kMethod[] = "CDownloader::DownloadFile";

// A program of the host (openssl) run to its end; its exit code.
int RunHost(const std::vector<std::string>& argv) {
  test_support::SpawnedProcess process(argv);
  std::string line;
  while (process.ReadLine(line, std::chrono::seconds(60)) == test_support::LineResult::kLine) {
  }
  return process.Stop();
}

void Run(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& arg : argv) command += " " + arg;
  ASSERT_EQ(RunHost(argv), 0) << command;
}

// A file of the test as the host's programs name it.
std::string HostFile(const fs::path& path) {
#ifdef _WIN32
  return test_support::HostPath(path);
#else
  return path.string();
#endif
}

constexpr char kLoopbackNames[] = "DNS:127.0.0.1,IP:127.0.0.1";

// An authority, certificates it signed for 127.0.0.1 and for another name, and a
// self-signed one for 127.0.0.1.
class TestAuthority {
 public:
  explicit TestAuthority(const fs::path& dir) : dir_(dir) {}

  void Make() {
    fs::create_directories(dir_);
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=photoscr-test-ca",
         "-keyout", P("ca.key"), "-out", P("ca.pem")});
    // 127.0.0.1 also as a DNS name: Wine's check of the name (unlike Windows' own)
    // reads only the DNS names of the certificate, and Python's server takes either.
    Signed("good", kLoopbackNames);
    Signed("wrong-name", "DNS:photos.example.invalid");
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", std::string("subjectAltName=") + kLoopbackNames, "-keyout", P("self.key"), "-out", P("self.pem")});
  }

  test_support::ServiceTls Tls(const std::string& name) const {
    return {dir_ / (name + ".pem"), dir_ / (name + ".key")};
  }
  std::string Authority() const { return (dir_ / "ca.pem").string(); }

 private:
  std::string P(const std::string& name) const { return HostFile(dir_ / name); }

  void Signed(const std::string& name, const std::string& altName) {
    test_support::WriteFile(dir_ / (name + ".ext"), "subjectAltName=" + altName + "\n");
    Run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout",
         P(name + ".key"), "-out", P(name + ".csr")});
    Run({"openssl", "x509", "-req", "-days", "2", "-in", P(name + ".csr"), "-CA", P("ca.pem"), "-CAkey", P("ca.key"),
         "-CAcreateserial", "-extfile", P(name + ".ext"), "-out", P(name + ".pem")});
  }

  fs::path dir_;
};

// Wine's chain engine reads the root store once per process, at the first
// certificate it checks: the test authority is trusted for the whole suite there,
// and that a certificate of an authority not in the store is refused is left to
// the self-signed case here and to the end-to-end test, whose runs of the program
// are processes of their own.

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    authority_ = new TestAuthority(caDir_.path());
    authority_->Make();
#ifdef _WIN32
    root_ = new test_support::TrustedRoot(authority_->Authority());
#endif
  }
  static void TearDownTestSuite() {
#ifdef _WIN32
    delete root_;
    root_ = nullptr;
#endif
    delete authority_;
    authority_ = nullptr;
  }
  void SetUp() override {
    test_support::WriteTestPhotoFolder(dir_ / "service", 2);
    log_ = test_log::InitLogIn(dir_ / "log");
  }
  void TearDown() override { Trust(false); }

  // Whether the test authority is trusted from now on (on Windows always).
  static void Trust([[maybe_unused]] bool on) {
#ifndef _WIN32
    test_support::SetVariable("PHOTOSCR_TEST_CA_FILE", on ? std::optional<std::string>(authority_->Authority())
                                                          : std::nullopt);
#endif
  }

  std::vector<std::string> Lines() const { return test_log::ReportTexts(log_, kMethod); }

  static inline test_support::TempDir caDir_;
  static inline TestAuthority* authority_ = nullptr;
#ifdef _WIN32
  static inline test_support::TrustedRoot* root_ = nullptr;
#endif
  test_support::TempDir dir_;
  fs::path log_;
  CDownloader downloader_;
};

std::string Hex(platform::Status status) {
  std::ostringstream text;
  text << std::hex << status;
  return text.str();
}

TEST_F(HttpsTest, OnlyACertificateOfATrustedAuthorityForThisHostIsAccepted) {
  struct Case {
    const char* what;
    std::string certificate;
    bool trustTestAuthority;
    bool ok;
    platform::Status status;  // of the refusal
    std::string detail;       // in the log line that names the refusal
  } cases[] = {
#ifdef _WIN32
      // WinINet names the reason in its code, the backend in the line.
      {"signed by the trusted authority for 127.0.0.1", "good", true, true, 0, ""},
      {"self-signed", "self", true, false, platform::kInternetInvalidCa, "ERROR_INTERNET_INVALID_CA"},
      {"signed for another host name", "wrong-name", true, false, platform::kInternetSecCertCnInvalid,
       "ERROR_INTERNET_SEC_CERT_CN_INVALID, the certificate is not for the host (127.0.0.1)"},
#else
      {"signed by the trusted authority for 127.0.0.1", "good", true, true, 0, ""},
      {"the same, with only the system's store", "good", false, false, platform::kInternetSecureFailure,
       "SSL certificate problem"},
      {"self-signed", "self", true, false, platform::kInternetSecureFailure, "SSL certificate problem"},
      {"signed for another host name", "wrong-name", true, false, platform::kInternetSecureFailure, "127.0.0.1"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_log::InitLogIn(dir_ / "log");
    const test_support::ServiceTls tls = authority_->Tls(c.certificate);
    test_support::PhotoServiceProcess service(dir_ / "service", &tls);
    Trust(c.trustTestAuthority);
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
    EXPECT_EQ(lines[0], "HttpSendRequest " + std::to_string(c.status));
    EXPECT_EQ(lines[1].rfind("The server's certificate is not trusted: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(c.detail), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Failed with code = 0x" + Hex(c.status) + " URL:" + url);
  }
}

// A photo over https goes to its file like one over http.
TEST_F(HttpsTest, APhotoArrivesWhole) {
  const test_support::ServiceTls tls = authority_->Tls("good");
  test_support::PhotoServiceProcess service(dir_ / "service", &tls);
  Trust(true);
  fs::create_directories(dir_ / "images");
  const platform::WString target = Utf8ToWide((dir_ / "images" / "2").string());
  ASSERT_TRUE(downloader_.DownloadFile(Utf8ToWide(service.Url("/photos/2_XL.jpg")), &target, nullptr));
  EXPECT_EQ(test_support::ReadFile(dir_ / "images" / "2"), test_support::TestPhotoJpeg(2, "XL"));
}

}  // namespace
