#pragma once
// One HTTP GET, in the steps of the Windows internet layer: open a session,
// connect, open the request, send it, read the status, read the body. Every
// step answers with the Windows status code for its failure, so the callers'
// log lines read the same on every platform.
//
// The steps, the cancel check and the time limits are portable
// (common/http_request.cpp); each platform's backend only moves the bytes.
//
// https verifies the server's certificate against the system's store. For tests
// only, the environment variable PHOTOSCR_TEST_CA_FILE names a PEM file whose
// authority is then the one trusted instead (the Linux build; a user's run never
// sets it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Failure codes of the internet layer, with the numbers Windows uses.
inline constexpr Status kInternetTimeout = 12002;
inline constexpr Status kInternetInternalError = 12004;
inline constexpr Status kInternetInvalidUrl = 12005;
inline constexpr Status kInternetUnrecognizedScheme = 12006;
inline constexpr Status kInternetNameNotResolved = 12007;
inline constexpr Status kInternetOperationCancelled = 12017;
inline constexpr Status kInternetIncorrectHandleState = 12019;
inline constexpr Status kInternetCannotConnect = 12029;
inline constexpr Status kInternetConnectionAborted = 12030;
inline constexpr Status kInternetConnectionReset = 12031;
inline constexpr Status kHttpInvalidServerResponse = 12152;
inline constexpr Status kHttpRedirectFailure = 12156;
inline constexpr Status kInternetSecurityChannelError = 12157;
inline constexpr Status kInternetSecureFailure = 12175;
// The Windows layer's refusals of a server's certificate, each by its reason.
inline constexpr Status kInternetSecCertDateInvalid = 12037;
inline constexpr Status kInternetSecCertCnInvalid = 12038;
inline constexpr Status kInternetInvalidCa = 12045;
inline constexpr Status kInternetSecCertErrors = 12055;
inline constexpr Status kInternetSecCertNoRev = 12056;
inline constexpr Status kInternetSecCertRevFailed = 12057;
inline constexpr Status kInternetSecInvalidCert = 12169;
inline constexpr Status kInternetSecCertRevoked = 12170;

// Whether status says the server's certificate was refused (on Linux always
// kInternetSecureFailure; on Windows also the codes of the reasons above).
[[nodiscard]] constexpr bool IsCertificateFailure(Status status) {
  switch (status) {
    case kInternetSecureFailure:
    case kInternetSecCertDateInvalid:
    case kInternetSecCertCnInvalid:
    case kInternetInvalidCa:
    case kInternetSecCertErrors:
    case kInternetSecCertNoRev:
    case kInternetSecCertRevFailed:
    case kInternetSecInvalidCert:
    case kInternetSecCertRevoked:
      return true;
    default:
      return false;
  }
}

// The time limits of a request. The defaults are close to the Windows layer's own:
// a server that cannot be reached within a minute, or that sends nothing for half
// a minute once connected, is given up on; so is one that trickles, sending fewer
// than minBytesPerSecond on average over any rateWindow after the connection.
struct HttpTimeouts {
  std::chrono::milliseconds connect{60000};
  std::chrono::milliseconds idle{30000};
  std::chrono::milliseconds rateWindow{30000};
  std::uint64_t minBytesPerSecond = 1024;

  // Every duration times factor, the rate as it is: the limits keep their
  // proportions, so tests can check them against each other quickly.
  [[nodiscard]] HttpTimeouts Scaled(double factor) const {
    const auto scale = [factor](std::chrono::milliseconds d) {
      return std::chrono::milliseconds(static_cast<std::int64_t>(d.count() * factor));
    };
    return HttpTimeouts{scale(connect), scale(idle), scale(rateWindow), minBytesPerSecond};
  }
};

// One request header beyond Host and User-Agent, such as an API key. Its value is
// never part of a URL and never logged.
struct HttpHeader {
  std::string name;
  std::string value;
};

// Redirects followed before the request fails, as libcurl's own default.
inline constexpr long kHttpMaxRedirects = 30;

// Ends the requests made with it at once, from any thread; shared by one worker
// and the thread that stops it.
class HttpCancel {
 public:
  HttpCancel();
  ~HttpCancel();
  HttpCancel(const HttpCancel&) = delete;
  HttpCancel& operator=(const HttpCancel&) = delete;

  // The step in progress fails with kInternetOperationCancelled within a moment,
  // and every later step fails the same way at once. Never throws.
  void Cancel() noexcept;

  [[nodiscard]] bool IsCancelled() const noexcept;

  struct State;  // defined by the platform's implementation

 private:
  friend class HttpRequest;
  std::unique_ptr<State> state_;
};

// One GET (or POST) request. The steps run in order, each once; a step after a failed one
// fails with kInternetIncorrectHandleState. Destruction abandons the transfer.
class HttpRequest {
 public:
  // cancel may be null; when given it must outlive the request.
  explicit HttpRequest(HttpCancel* cancel = nullptr);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // The session: user agent, and the system's proxy configuration or direct connections.
  [[nodiscard]] Status OpenSession(std::string_view userAgent, bool useSystemProxy);

  // The server: https when secure (certificates verified), host as in the URL
  // (brackets kept for an IPv6 address), and the URL's user and password, if any.
  [[nodiscard]] Status Connect(bool secure, std::string_view host, std::uint16_t port,
                               std::string_view user, std::string_view password);

  // The object: URL path and query, UTF-8; bytes that may not appear in a URL are
  // percent-encoded on the way out.
  [[nodiscard]] Status OpenRequest(std::string_view object);

  // Replaces the default time limits for this request; call before Send.
  void SetTimeouts(const HttpTimeouts& timeouts);

  // Adds a header to the request after OpenRequest and before Send. A name that is
  // no HTTP token, or a value with a line break or a NUL, fails with
  // kErrorInvalidParameter. A request with headers follows no redirect: they are
  // meant for this server only, and a redirect fails with kHttpRedirectFailure.
  [[nodiscard]] Status AddHeader(std::string_view name, std::string_view value);

  // Makes the request a POST of body, sent with the Content-Type contentType; after
  // OpenRequest and before Send. A content type with a line break or a NUL fails
  // with kErrorInvalidParameter.
  [[nodiscard]] Status SetPostBody(std::string_view contentType, std::string body);

  // Sends the GET and waits for the final response's headers; redirects (at most
  // kHttpMaxRedirects, to http and https only) are followed.
  [[nodiscard]] Status Send();

  // The status code of the final response as the server wrote it ("404").
  [[nodiscard]] Status QueryStatusCode(std::string& text);

  // Receives the body in pieces as they arrive (any size, never empty); false ends
  // the transfer. Called on the thread that reads the body and must not throw.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;

  // Reads the whole body into sink; kSuccess once it has ended. A sink that
  // refuses a piece ends the read with kInternetOperationCancelled.
  [[nodiscard]] Status ReadBody(const BodySink& sink);

  // The backend's own words for the last failure ("SSL certificate problem: ..."),
  // for the log; empty when it has none.
  [[nodiscard]] std::string FailureDetail() const;

  struct Impl;  // the portable front, common/http_request.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
