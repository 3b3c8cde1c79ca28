#pragma once
// What an HTTP backend does for the portable request (common/http_request.cpp):
// it only moves bytes. The order of the steps, the cancel check between them,
// the request headers' rules and the minimum-rate rule are the front's, so both
// backends keep the same limits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace platform {

// The minimum transfer rate, measured over consecutive windows from the first
// connection on: a window that ends with fewer than minBytesPerSecond on average
// ends the transfer.
class RateWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateWindow(const HttpTimeouts& timeouts = {})
      : window_(timeouts.rateWindow), minBytesPerSecond_(timeouts.minBytesPerSecond) {}

  // The first window starts at now; later calls change nothing.
  void Start(Clock::time_point now);
  [[nodiscard]] bool Started() const { return started_; }

  void Add(std::uint64_t bytes) { bytes_ += bytes; }

  // False when a window has ended at now with too few bytes; a window that ended
  // with enough starts the next one.
  [[nodiscard]] bool Check(Clock::time_point now);

  // The bytes a window of windowMs must carry at least.
  [[nodiscard]] std::uint64_t Needed(std::int64_t windowMs) const;

 private:
  std::chrono::milliseconds window_;
  std::uint64_t minBytesPerSecond_;
  bool started_ = false;
  Clock::time_point start_;
  std::uint64_t bytes_ = 0;
};

// How the front asks the backend to send the request.
struct HttpSendOptions {
  HttpTimeouts timeouts;
  std::vector<HttpHeader> headers;  // beyond Host and User-Agent; already checked
  std::string method = "GET";       // or "POST"
  std::string body;                 // a POST's body (its Content-Type is among the headers)
  bool followRedirects = true;      // false: a redirect is the final response
  std::string caFile;               // tests only: the one authority trusted, else the system's
  RateWindow* rate = nullptr;       // fed with every byte received, checked while waiting
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Status OpenSession(std::string_view userAgent, bool useSystemProxy) = 0;
  virtual Status Connect(bool secure, std::string_view host, std::uint16_t port, std::string_view user,
                         std::string_view password) = 0;
  // object is already percent-encoded and starts with "/".
  virtual Status OpenRequest(const std::string& object) = 0;
  virtual Status Send(const HttpSendOptions& options) = 0;
  virtual Status QueryStatusCode(std::string& text) = 0;
  virtual Status ReadBody(const HttpRequest::BodySink& sink) = 0;
  // The backend's own words for the last failure, for the log; may be empty.
  [[nodiscard]] virtual std::string FailureDetail() const { return {}; }
};

// The platform's backend; cancel (may be null) is the state of the request's HttpCancel.
[[nodiscard]] std::unique_ptr<HttpTransport> MakeHttpTransport(HttpCancel::State* cancel);

}  // namespace platform
