// One GET over WinINet. A stop from another thread closes the request's handles,
// which ends a call blocked in them with ERROR_INTERNET_OPERATION_CANCELLED.
//
// WinINet has no setting for the number of redirects or a minimum transfer rate,
// and ends a body cut short as if it were whole; this backend follows redirects
// itself, feeds the front's rate window between reads and compares the body with
// its announced length, so the limits are those of the Linux build.

#include "platform/common/http_transport.h"

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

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

std::wstring WideText(std::string_view utf8) { return win32::ToWString(Utf8ToWide(utf8)); }

// What a refusal of the server's certificate means, by the Windows layer's name.
struct CertificateFailure {
  Status status;
  const char* name;
  const char* meaning;
};

constexpr CertificateFailure kCertificateFailures[] = {
    {kInternetInvalidCa, "ERROR_INTERNET_INVALID_CA", "the certificate's authority is not trusted"},
    {kInternetSecCertCnInvalid, "ERROR_INTERNET_SEC_CERT_CN_INVALID", "the certificate is not for the host"},
    {kInternetSecCertDateInvalid, "ERROR_INTERNET_SEC_CERT_DATE_INVALID", "the certificate has expired or is not yet valid"},
    {kInternetSecCertErrors, "ERROR_INTERNET_SEC_CERT_ERRORS", "the certificate has errors"},
    {kInternetSecCertNoRev, "ERROR_INTERNET_SEC_CERT_NO_REV", "the certificate's revocation could not be checked"},
    {kInternetSecCertRevFailed, "ERROR_INTERNET_SEC_CERT_REV_FAILED", "the certificate's revocation check failed"},
    {kInternetSecInvalidCert, "ERROR_INTERNET_SEC_INVALID_CERT", "the certificate is not valid"},
    {kInternetSecCertRevoked, "ERROR_INTERNET_SEC_CERT_REVOKED", "the certificate was revoked"},
    {kInternetSecureFailure, "ERROR_INTERNET_SECURE_FAILURE", "the certificate was refused"},
};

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

namespace {

class WinInetTransport final : public HttpTransport {
 public:
  explicit WinInetTransport(HttpCancel::State* state) : cancel(state) {}
  ~WinInetTransport() override;
  WinInetTransport(const WinInetTransport&) = delete;
  WinInetTransport& operator=(const WinInetTransport&) = delete;

  Status OpenSession(std::string_view userAgent, bool useSystemProxy) override;
  Status Connect(bool secure, std::string_view host, std::uint16_t port, std::string_view user,
                 std::string_view password) override;
  Status OpenRequest(const std::string& object) override;
  Status Send(const HttpSendOptions& options) override;
  Status QueryStatusCode(std::string& text) override;
  Status ReadBody(const HttpRequest::BodySink& sink) override;
  [[nodiscard]] std::string FailureDetail() const override;

  HttpCancel::State* cancel = nullptr;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  bool secure = false;
  std::wstring host, user, password, object;  // of the request now open
  INTERNET_PORT port = 0;
  HttpTimeouts timeouts;
  RateWindow* rate = nullptr;
  std::wstring extraHeaders;  // the caller's headers, "Name: value\r\n" each
  std::wstring verb = L"GET";
  std::string body;           // a POST's body
  bool follow = true;
  std::uint64_t contentLength = 0;  // of the final response; 0 when it named none
  bool hasContentLength = false;
  Status sendFailure = kSuccess;  // of the last send that failed

  void CloseOwn() {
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

  static Status Fail(Status status) { return status; }

  // The failure of the call just made: a stop turns whatever the closed handle
  // answered into the cancellation.
  Status LastError() {
    const DWORD error = GetLastError();
    if (Cancelled()) return Fail(kInternetOperationCancelled);
    // Some WinINet builds (Wine's) pass the socket's own time-out through.
    if (error == WSAETIMEDOUT) return Fail(kInternetTimeout);
    return Fail(error == ERROR_SUCCESS ? kInternetInternalError : static_cast<Status>(error));
  }

  // A send that waited the whole receive time-out for an answer timed out, whatever
  // the layer called it (Wine's reports the connection as aborted).
  Status SendError(std::chrono::steady_clock::time_point started) {
    const DWORD error = GetLastError();
    if (!Cancelled() && error == ERROR_INTERNET_CONNECTION_ABORTED &&
        std::chrono::steady_clock::now() - started >= timeouts.idle) {
      return Fail(kInternetTimeout);
    }
    SetLastError(error);
    return LastError();
  }

  // One of the request's handles, read under the stop's lock: null once a stop closed it.
  HINTERNET Current(const HINTERNET& handle) {
    if (cancel == nullptr) return handle;
    std::lock_guard<std::mutex> guard(cancel->lock);
    return handle;
  }

  Status OpenConnection() {
    const HINTERNET current = Current(session);
    if (current == nullptr) return Fail(kInternetOperationCancelled);
    connection = InternetConnectW(current, host.c_str(), port, user.empty() ? nullptr : user.c_str(),
                                  password.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr) return LastError();
    if (!Publish(&connection, &HttpCancel::State::connection)) return Fail(kInternetOperationCancelled);
    return kSuccess;
  }

  Status OpenRequestHandle() {
    const HINTERNET current = Current(connection);
    if (current == nullptr) return Fail(kInternetOperationCancelled);
    const DWORD flags = kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
    request = HttpOpenRequestW(current, verb.c_str(), object.c_str(), nullptr, nullptr, nullptr, flags, 0);
    if (request == nullptr) return LastError();
    if (!Publish(&request, &HttpCancel::State::request)) return Fail(kInternetOperationCancelled);
    return kSuccess;
  }

  // Closes one of the request's handles (the stop may have done so already).
  void Close(HINTERNET& handle) {
    std::unique_lock<std::mutex> guard;
    if (cancel != nullptr) guard = std::unique_lock<std::mutex>(cancel->lock);
    if (handle != nullptr) InternetCloseHandle(handle);
    handle = nullptr;
  }

  // The target of a redirect the response asks for; nothing for a final response.
  std::optional<std::wstring> RedirectLocation(HINTERNET current) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoW(current, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
      return std::nullopt;
    }
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
    std::wstring location(1024, L'\0');
    size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(current, HTTP_QUERY_LOCATION, location.data(), &size, nullptr)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
      location.assign(size / sizeof(wchar_t) + 1, L'\0');
      if (!HttpQueryInfoW(current, HTTP_QUERY_LOCATION, location.data(), &size, nullptr)) return std::nullopt;
    }
    location.resize(size / sizeof(wchar_t));
    return location;
  }

  // Opens the request for the redirect's target, relative to the current URL.
  Status Redirect(const std::wstring& location) {
    const std::wstring base = std::wstring(secure ? L"https://" : L"http://") + host + L":" +
                              std::to_wstring(port) + object;
    std::wstring combined(4096, L'\0');
    DWORD length = static_cast<DWORD>(combined.size());
    if (!InternetCombineUrlW(base.c_str(), location.c_str(), combined.data(), &length, ICU_NO_ENCODE)) {
      return Fail(kHttpRedirectFailure);
    }
    combined.resize(length);
    wchar_t hostPart[INTERNET_MAX_HOST_NAME_LENGTH] = {};
    wchar_t userPart[INTERNET_MAX_USER_NAME_LENGTH] = {};
    wchar_t passwordPart[INTERNET_MAX_PASSWORD_LENGTH] = {};
    std::wstring path(combined.size() + 1, L'\0');
    std::wstring extra(combined.size() + 1, L'\0');
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = hostPart;
    parts.dwHostNameLength = INTERNET_MAX_HOST_NAME_LENGTH;
    parts.lpszUserName = userPart;
    parts.dwUserNameLength = INTERNET_MAX_USER_NAME_LENGTH;
    parts.lpszPassword = passwordPart;
    parts.dwPasswordLength = INTERNET_MAX_PASSWORD_LENGTH;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlW(combined.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
      return Fail(kHttpRedirectFailure);
    }
    const bool sameServer = (parts.nScheme == INTERNET_SCHEME_HTTPS) == secure && host == hostPart &&
                            port == parts.nPort;
    Close(request);
    if (!sameServer) {
      Close(connection);
      secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
      host = hostPart;
      port = parts.nPort;
      if (userPart[0] != L'\0') user = userPart;
      if (passwordPart[0] != L'\0') password = passwordPart;
      if (const Status status = OpenConnection(); status != kSuccess) return status;
    }
    object = std::wstring(path.c_str()) + extra.c_str();
    if (object.empty()) object = L"/";
    return OpenRequestHandle();
  }

  // WinINet ends a body cut short by the server as if it were whole; the length the
  // response announced tells the two apart.
  void ReadContentLength() {
    const HINTERNET current = Current(request);
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    hasContentLength = current != nullptr &&
                       HttpQueryInfoW(current, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr) && text[0] != L'\0';
    contentLength = hasContentLength ? std::wcstoull(text, nullptr, 10) : 0;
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

WinInetTransport::~WinInetTransport() { CloseOwn(); }

Status WinInetTransport::OpenSession(std::string_view userAgent, bool useSystemProxy) {
  WinInetTransport& d = *this;
  d.session = InternetOpenW(WideText(userAgent).c_str(),
                            useSystemProxy ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_DIRECT, nullptr,
                            nullptr, 0);
  if (d.session == nullptr) return d.LastError();
  if (!d.Publish(&d.session, &HttpCancel::State::session)) return d.Fail(kInternetOperationCancelled);
  return kSuccess;
}

Status WinInetTransport::Connect(bool secure, std::string_view host, std::uint16_t port, std::string_view user,
                            std::string_view password) {
  WinInetTransport& d = *this;
  // WinINet takes an IPv6 address without the URL's brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  d.secure = secure;
  d.host = WideText(host);
  d.port = port;
  d.user = WideText(user);
  d.password = WideText(password);
  if (const Status status = d.OpenConnection(); status != kSuccess) return status;
  return kSuccess;
}

Status WinInetTransport::OpenRequest(const std::string& object) {
  WinInetTransport& d = *this;
  d.object = win32::ToWString(WidenAscii(object));
  if (const Status status = d.OpenRequestHandle(); status != kSuccess) return status;
  return kSuccess;
}

Status WinInetTransport::Send(const HttpSendOptions& options) {
  WinInetTransport& d = *this;
  d.timeouts = options.timeouts;
  d.rate = options.rate;
  d.follow = options.followRedirects;
  d.extraHeaders.clear();
  for (const HttpHeader& header : options.headers) {
    d.extraHeaders += WideText(header.name) + L": " + WideText(header.value) + L"\r\n";
  }
  if (options.method != "GET") {
    // The request was opened as a GET: opened again with the verb.
    d.verb = WideText(options.method);
    d.body = options.body;
    d.Close(d.request);
    if (const Status status = d.OpenRequestHandle(); status != kSuccess) return status;
  }
  // Redirects are followed here rather than by WinINet, which has no limit of
  // their number to set: at most kHttpMaxRedirects, to http and https only, as on Linux.
  for (long redirects = 0;; ++redirects) {
    const HINTERNET request = d.Current(d.request);
    if (request == nullptr || d.Cancelled()) return d.Fail(kInternetOperationCancelled);
    DWORD connect = static_cast<DWORD>(d.timeouts.connect.count());
    DWORD idle = static_cast<DWORD>(d.timeouts.idle.count());
    if (!InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect) ||
        !InternetSetOptionW(request, INTERNET_OPTION_SEND_TIMEOUT, &idle, sizeof idle) ||
        !InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &idle, sizeof idle)) {
      return d.LastError();
    }
    const auto started = std::chrono::steady_clock::now();
    const wchar_t* extra = d.extraHeaders.empty() ? nullptr : d.extraHeaders.c_str();
    void* body = d.body.empty() ? nullptr : d.body.data();
    if (!HttpSendRequestW(request, extra, static_cast<DWORD>(d.extraHeaders.size()), body,
                          static_cast<DWORD>(d.body.size()))) {
      d.sendFailure = d.SendError(started);
      return d.sendFailure;
    }
    if (d.rate != nullptr) d.rate->Start(std::chrono::steady_clock::now());
    if (!d.follow) break;
    const std::optional<std::wstring> location = d.RedirectLocation(request);
    if (!location) break;
    if (redirects == kHttpMaxRedirects) return d.Fail(kHttpRedirectFailure);
    if (const Status status = d.Redirect(*location); status != kSuccess) return status;
  }
  d.ReadContentLength();
  return kSuccess;
}

Status WinInetTransport::QueryStatusCode(std::string& text) {
  WinInetTransport& d = *this;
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

Status WinInetTransport::ReadBody(const HttpRequest::BodySink& sink) {
  WinInetTransport& d = *this;
  const HINTERNET request = d.Current(d.request);
  if (request == nullptr) return d.Fail(kInternetOperationCancelled);
  // WinINet ends a read that waits longer than the receive time-out; the minimum
  // rate window is checked here between reads. A server that trickles a byte at a
  // time is therefore caught at the end of the window, one that sends nothing at
  // the receive time-out.
  std::vector<char> chunk(kBodyChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    // A read returns only once it has all it asked for, so it asks for what has
    // arrived: a trickle then still comes back often enough for the rate check.
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0)) return d.LastError();
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(std::max<DWORD>(available, 1), chunk.size()));
    if (!InternetReadFile(request, chunk.data(), wanted, &got)) return d.LastError();
    if (d.Cancelled()) return d.Fail(kInternetOperationCancelled);
    if (got == 0) {
      if (d.hasContentLength && total < d.contentLength) return d.Fail(kInternetConnectionAborted);
      return kSuccess;
    }
    total += got;
    if (!sink(chunk.data(), got)) return d.Fail(kInternetOperationCancelled);
    if (d.rate != nullptr) {
      d.rate->Add(got);
      if (!d.rate->Check(std::chrono::steady_clock::now())) return d.Fail(kInternetTimeout);
    }
  }
}

std::string WinInetTransport::FailureDetail() const {
  for (const CertificateFailure& failure : kCertificateFailures) {
    if (failure.status != sendFailure) continue;
    // The host the certificate was checked for: the one the last redirect went to.
    return std::string(failure.name) + ", " + failure.meaning + " (" + WideToUtf8(win32::FromWide(host.c_str(), host.size())) +
           ")";
  }
  return {};
}

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(HttpCancel::State* cancel) {
  return std::make_unique<WinInetTransport>(cancel);
}

}  // namespace platform
