// The portable front of an HTTP GET: the steps in their order, each once; the
// cancel check before each; the request headers' rules; the
// minimum-rate window. The platform's transport moves the bytes.

#include <cstdlib>

#include "platform/common/http_transport.h"
#include "platform/common/request_object.h"

namespace platform {

// Only the first call takes effect. Later calls leave the running window alone, so they can
// neither postpone a check nor drop bytes already counted.
void RateWindow::Start(Clock::time_point now) {
  if (started_) return;
  started_ = true;
  start_ = now;
  bytes_ = 0;
}

// Multiplies before dividing, so part seconds count: at 100 bytes per second, 2500 ms need 250
// bytes. A negative window needs none.
std::uint64_t RateWindow::Needed(std::int64_t windowMs) const {
  return minBytesPerSecond_ * static_cast<std::uint64_t>(windowMs < 0 ? 0 : windowMs) / 1000;
}

// Passes until the window has run its length, then judges by the time really elapsed: with a 10 s
// window at 100 bytes per second, a check at 12 s needs 1200 bytes. A pass opens a new window at
// zero, so a surplus is not carried over; a failure leaves the window as it was.
bool RateWindow::Check(Clock::time_point now) {
  if (!started_ || now - start_ < window_) return true;
  const auto windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  if (bytes_ < Needed(windowMs)) return false;
  start_ = now;
  bytes_ = 0;
  return true;
}

namespace {

// RFC 9110 token characters.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The string_view leaves out the literal's closing NUL, which a loop over the bare array would
  // accept as a token character.
  for (const char allowed : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == allowed) return true;
  }
  return false;
}

bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsHeaderValue(std::string_view value) {
  // The length of 3 is needed: without it the view would end at the NUL and test only CR and LF.
  // Either of those would end the header line and let the value begin another.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsRedirect(const std::string& statusText) {
  return statusText == "301" || statusText == "302" || statusText == "303" || statusText == "307" ||
         statusText == "308";
}

}  // namespace

struct HttpRequest::Impl {
  // kRead and kFailed are final, as no step starts from them.
  enum class Step { kNew, kSession, kConnected, kOpened, kSent, kRead, kFailed };

  // Not owned, and read before each step, so it must outlive their use; null means the request
  // cannot be cancelled.
  HttpCancel* cancel = nullptr;
  std::unique_ptr<HttpTransport> transport;
  Step step = Step::kNew;
  HttpSendOptions options;
  RateWindow rate;

  [[nodiscard]] bool Cancelled() const { return cancel != nullptr && cancel->IsCancelled(); }

  // Runs one step when the request stands at from; to on success. A failure while
  // a stop came in is the cancellation, whatever the backend answered.
  template <typename Action>
  Status Run(Step from, Step to, Action action) {
    // A call out of order returns before Fail, so the request keeps its step and can still go on.
    if (step != from) return kInternetIncorrectHandleState;
    if (Cancelled()) return Fail(kInternetOperationCancelled);
    const Status status = action();
    if (status != kSuccess) return Fail(Cancelled() ? kInternetOperationCancelled : status);
    step = to;
    return kSuccess;
  }

  Status Fail(Status status) {
    step = Step::kFailed;
    return status;
  }
};

HttpRequest::HttpRequest(HttpCancel* cancel) : impl_(std::make_unique<Impl>()) {
  impl_->cancel = cancel;
  impl_->transport = MakeHttpTransport(cancel != nullptr ? cancel->state_.get() : nullptr);
  // Tests only: an authority of their own making instead of the system's.
  if (const char* caFile = std::getenv("PHOTOSCR_TEST_CA_FILE"); caFile != nullptr) {
    impl_->options.caFile = caFile;
  }
}

HttpRequest::~HttpRequest() = default;

Status HttpRequest::OpenSession(std::string_view userAgent, bool useSystemProxy) {
  Impl& d = *impl_;
  return d.Run(Impl::Step::kNew, Impl::Step::kSession,
               [&] { return d.transport->OpenSession(userAgent, useSystemProxy); });
}

Status HttpRequest::Connect(bool secure, std::string_view host, std::uint16_t port, std::string_view user,
                            std::string_view password) {
  Impl& d = *impl_;
  return d.Run(Impl::Step::kSession, Impl::Step::kConnected, [&] {
    // Refused inside the step, so an empty host fails the whole request, not just this call.
    if (host.empty()) return kInternetInvalidUrl;
    return d.transport->Connect(secure, host, port, user, password);
  });
}

Status HttpRequest::OpenRequest(std::string_view object) {
  Impl& d = *impl_;
  return d.Run(Impl::Step::kConnected, Impl::Step::kOpened, [&] {
    std::string path = EncodeRequestObject(object);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    return d.transport->OpenRequest(path);
  });
}

void HttpRequest::SetTimeouts(const HttpTimeouts& timeouts) { impl_->options.timeouts = timeouts; }

// Works outside Run: a refused header leaves the request open for another try.
Status HttpRequest::AddHeader(std::string_view name, std::string_view value) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kOpened) return kInternetIncorrectHandleState;
  if (!IsHeaderName(name) || !IsHeaderValue(value)) return kErrorInvalidParameter;
  d.options.headers.push_back(HttpHeader{std::string(name), std::string(value)});
  return kSuccess;
}

Status HttpRequest::SetPostBody(std::string_view contentType, std::string body) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kOpened) return kInternetIncorrectHandleState;
  if (contentType.empty() || !IsHeaderValue(contentType)) return kErrorInvalidParameter;
  // This counts as a header, so a POST never has its redirects followed by the transport.
  d.options.headers.push_back(HttpHeader{"Content-Type", std::string(contentType)});
  d.options.method = "POST";
  d.options.body = std::move(body);
  return kSuccess;
}

Status HttpRequest::Send() {
  Impl& d = *impl_;
  return d.Run(Impl::Step::kOpened, Impl::Step::kSent, [&] {
    // Built only now, so that timeouts set at any point before sending shape the window.
    d.rate = RateWindow(d.options.timeouts);
    d.options.rate = &d.rate;
    // With one header added, a 302 fails the request with kHttpRedirectFailure, while a 404 still
    // counts as sent and is left to the caller.
    d.options.followRedirects = d.options.headers.empty();
    Status status = d.transport->Send(d.options);
    if (status != kSuccess || d.options.followRedirects) return status;
    // Headers meant for this server are not carried to another one.
    std::string text;
    status = d.transport->QueryStatusCode(text);
    if (status == kSuccess && IsRedirect(text)) return kHttpRedirectFailure;
    return status;
  });
}

Status HttpRequest::QueryStatusCode(std::string& text) {
  Impl& d = *impl_;
  // Stays at kSent, so the code can be asked for repeatedly, but only before ReadBody.
  return d.Run(Impl::Step::kSent, Impl::Step::kSent, [&] { return d.transport->QueryStatusCode(text); });
}

Status HttpRequest::ReadBody(const BodySink& sink) {
  Impl& d = *impl_;
  return d.Run(Impl::Step::kSent, Impl::Step::kRead, [&] { return d.transport->ReadBody(sink); });
}

std::string HttpRequest::FailureDetail() const { return impl_->transport->FailureDetail(); }

}  // namespace platform
