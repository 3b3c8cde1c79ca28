// One GET over WinINet. A stop from another thread closes the request's handles,
// which ends a call blocked in them with ERROR_INTERNET_OPERATION_CANCELLED.
//
// What WinINet decides itself: it follows redirects with its own limit (there is
// no option for their number), refuses a redirect from https to http or to another
// scheme with its own error code, and its own reads cannot enforce a minimum
// transfer rate; the rate is checked between reads (see ReadBody).

#include "platform/http.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/request_object.h"
#include "platform/text.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Request flags: never written to the system's internet cache, a cached copy
// used when the network fails.
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_CACHE_IF_NET_FAIL;

// The status code is first asked for into this many bytes, once more into what
// WinINet asks for when that is less than the limit.
constexpr DWORD kStatusTextBytes = 16;
constexpr DWORD kStatusTextLimitBytes = 1024;

// The body is read in chunks of this many bytes.
constexpr std::size_t kBodyChunkBytes = 32000;

// The request object percent-encoded, starting with "/".
std::wstring EncodeObject(std::string_view object) {
  std::string out = EncodeRequestObject(object);
  if (out.empty() || out[0] != '/') out.insert(0, "/");
  return win32::ToWString(WidenAscii(out));
}

std::wstring WideText(std::string_view utf8) { return win32::ToWString(Utf8ToWide(utf8)); }

}  // namespace

// The handles of the request in progress, shared with the thread that stops it.
struct HttpCancel::State {
  std::atomic<bool> cancelled{false};
  std::mutex lock;  // guards the three handles while a request is active
  HINTERNET* session = nullptr;
  HINTERNET* connection = nullptr;
  HINTERNET* request = nullptr;

  // Closes what is open, children first; the request's own copies become null.
  void CloseAll() {
    for (HINTERNET* handle : {request, connection, session}) {
      if (handle != nullptr && *handle != nullptr) {
        InternetCloseHandle(*handle);
        *handle = nullptr;
      }
    }
  }
};

HttpCancel::HttpCancel() : state_(std::make_unique<State>()) {}
HttpCancel::~HttpCancel() = default;

void HttpCancel::Cancel() noexcept {
  state_->cancelled = true;
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->CloseAll();
}

bool HttpCancel::IsCancelled() const noexcept { return state_->cancelled; }

struct HttpRequest::Impl {
  enum class Step { kNew, kSession, kConnected, kOpened, kSent, kFailed };

  HttpCancel::State* cancel = nullptr;
  Step step = Step::kNew;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  bool secure = false;
  HttpTimeouts timeouts;

  ~Impl() {
    if (cancel == nullptr) {
      for (HINTERNET handle : {request, connection, session}) {
        if (handle != nullptr) InternetCloseHandle(handle);
      }
      return;
    }
    std::lock_guard<std::mutex> guard(cancel->lock);
    cancel->CloseAll();
    cancel->session = cancel->connection = cancel->request = nullptr;
  }

  [[nodiscard]] bool Cancelled() const { return cancel != nullptr && cancel->cancelled; }

  Status Fail(Status status) {
    step = Step::kFailed;
    return status;
  }

  // The failure of the call just made: a stop turns whatever the closed handle
  // answered into the cancellation.
  Status LastError() {
    const DWORD error = GetLastError();
    if (Cancelled()) return Fail(kInternetOperationCancelled);
    return Fail(error == ERROR_SUCCESS ? kInternetInternalError : static_cast<Status>(error));
  }

  // One of the request's handles, read under the stop's lock: null once a stop closed it.
  HINTERNET Current(const HINTERNET& handle) {
    if (cancel == nullptr) return handle;
    std::lock_guard<std::mutex> guard(cancel->lock);
    return handle;
  }

  // A handle just opened, made known to the stop; false when the stop came first.
  bool Publish(HINTERNET* handle, HINTERNET* HttpCancel::State::*slot) {
    if (cancel == nullptr) return true;
    std::lock_guard<std::mutex> guard(cancel->lock);
    cancel->*slot = handle;
    if (cancel->cancelled) {
      cancel->CloseAll();
      return false;
    }
    return true;
  }
};

HttpRequest::HttpRequest(HttpCancel* cancel) : impl_(std::make_unique<Impl>()) {
  if (cancel != nullptr) impl_->cancel = cancel->state_.get();
}

HttpRequest::~HttpRequest() = default;

Status HttpRequest::OpenSession(std::string_view userAgent, bool useSystemProxy) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kNew) return kInternetIncorrectHandleState;
  if (d.Cancelled()) return d.Fail(kInternetOperationCancelled);
  d.session = InternetOpenW(WideText(userAgent).c_str(),
                            useSystemProxy ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_DIRECT, nullptr,
                            nullptr, 0);
  if (d.session == nullptr) return d.LastError();
  if (!d.Publish(&d.session, &HttpCancel::State::session)) return d.Fail(kInternetOperationCancelled);
  d.step = Impl::Step::kSession;
  return kSuccess;
}

Status HttpRequest::Connect(bool secure, std::string_view host, std::uint16_t port, std::string_view user,
                            std::string_view password) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kSession) return kInternetIncorrectHandleState;
  if (host.empty()) return d.Fail(kInternetInvalidUrl);
  // WinINet takes an IPv6 address without the URL's brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::wstring wideUser = WideText(user);
  const std::wstring widePassword = WideText(password);
  d.secure = secure;
  const HINTERNET session = d.Current(d.session);
  if (session == nullptr) return d.Fail(kInternetOperationCancelled);
  d.connection = InternetConnectW(session, WideText(host).c_str(), port,
                                  user.empty() ? nullptr : wideUser.c_str(),
                                  password.empty() ? nullptr : widePassword.c_str(), INTERNET_SERVICE_HTTP, 0, 0);
  if (d.connection == nullptr) return d.LastError();
  if (!d.Publish(&d.connection, &HttpCancel::State::connection)) return d.Fail(kInternetOperationCancelled);
  d.step = Impl::Step::kConnected;
  return kSuccess;
}

Status HttpRequest::OpenRequest(std::string_view object) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kConnected) return kInternetIncorrectHandleState;
  const HINTERNET connection = d.Current(d.connection);
  if (connection == nullptr) return d.Fail(kInternetOperationCancelled);
  d.request = HttpOpenRequestW(connection, L"GET", EncodeObject(object).c_str(), nullptr, nullptr, nullptr,
                               kRequestFlags | (d.secure ? INTERNET_FLAG_SECURE : 0), 0);
  if (d.request == nullptr) return d.LastError();
  if (!d.Publish(&d.request, &HttpCancel::State::request)) return d.Fail(kInternetOperationCancelled);
  d.step = Impl::Step::kOpened;
  return kSuccess;
}

void HttpRequest::SetTimeouts(const HttpTimeouts& timeouts) { impl_->timeouts = timeouts; }

Status HttpRequest::Send() {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kOpened) return kInternetIncorrectHandleState;
  const HINTERNET request = d.Current(d.request);
  if (request == nullptr || d.Cancelled()) return d.Fail(kInternetOperationCancelled);
  DWORD connect = static_cast<DWORD>(d.timeouts.connect.count());
  DWORD idle = static_cast<DWORD>(d.timeouts.idle.count());
  if (!InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect) ||
      !InternetSetOptionW(request, INTERNET_OPTION_SEND_TIMEOUT, &idle, sizeof idle) ||
      !InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &idle, sizeof idle)) {
    return d.LastError();
  }
  if (!HttpSendRequestW(request, nullptr, 0, nullptr, 0)) return d.LastError();
  d.step = Impl::Step::kSent;
  return kSuccess;
}

Status HttpRequest::QueryStatusCode(std::string& text) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kSent) return kInternetIncorrectHandleState;
  const HINTERNET request = d.Current(d.request);
  if (request == nullptr) return d.Fail(kInternetOperationCancelled);
  std::wstring buffer(kStatusTextBytes / sizeof(wchar_t), L'\0');
  DWORD size = kStatusTextBytes;
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE, buffer.data(), &size, nullptr)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size >= kStatusTextLimitBytes) return d.LastError();
    buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE, buffer.data(), &size, nullptr)) return d.LastError();
  }
  buffer.resize(size / sizeof(wchar_t));
  text = WideToUtf8(win32::FromWide(buffer.c_str(), buffer.size()));
  return kSuccess;
}

Status HttpRequest::ReadBody(const BodySink& sink) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kSent) return kInternetIncorrectHandleState;
  const HINTERNET request = d.Current(d.request);
  if (request == nullptr) return d.Fail(kInternetOperationCancelled);
  // WinINet ends a read that waits longer than the receive time-out; the minimum
  // rate is checked here between reads, over consecutive windows as on Linux. A
  // server that trickles a byte at a time is therefore caught at the end of the
  // window, one that sends nothing at the receive time-out.
  using Clock = std::chrono::steady_clock;
  std::vector<char> chunk(kBodyChunkBytes);
  Clock::time_point windowStart = Clock::now();
  std::uint64_t windowBytes = 0;
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &got)) return d.LastError();
    if (d.Cancelled()) return d.Fail(kInternetOperationCancelled);
    if (got == 0) return kSuccess;
    if (!sink(chunk.data(), got)) return d.Fail(kInternetOperationCancelled);
    windowBytes += got;
    const auto now = Clock::now();
    if (now - windowStart >= d.timeouts.rateWindow) {
      const auto windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
      if (windowBytes < d.timeouts.minBytesPerSecond * static_cast<std::uint64_t>(windowMs) / 1000) {
        return d.Fail(kInternetTimeout);
      }
      windowStart = now;
      windowBytes = 0;
    }
  }
}

}  // namespace platform
