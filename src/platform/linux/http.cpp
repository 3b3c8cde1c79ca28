#include "platform/http.h"

#include "platform/text.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held between libcurl and the reader; beyond this the transfer pauses,
// so a download's memory does not grow with the size of the file.
constexpr std::size_t kBodyBufferLimit = 64 * 1024;

// Longest single wait in the transfer loop, so time-outs are checked often enough.
constexpr int kPollSliceMs = 250;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status MapCurlCode(CURLcode code, long responseCode) {
  switch (code) {
    case CURLE_OK: return kSuccess;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kInternetTimeout;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return kInternetConnectionAborted;
    case CURLE_TOO_MANY_REDIRECTS: return kHttpRedirectFailure;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A redirect to a scheme other than http and https, or a reply that is not HTTP.
      return responseCode >= 300 && responseCode < 400 ? kHttpRedirectFailure
                                                      : kHttpInvalidServerResponse;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return kHttpInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR: return kInternetSecurityChannelError;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return kInternetSecureFailure;
    case CURLE_URL_MALFORMAT: return kInternetInvalidUrl;
    case CURLE_OUT_OF_MEMORY: return kErrorNotEnoughMemory;
    case CURLE_ABORTED_BY_CALLBACK: return kInternetOperationCancelled;
    default: return kInternetInternalError;
  }
}

// Percent-encodes the bytes that may not travel raw in a request line.
std::string EncodeObject(std::string_view object) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(object.size());
  for (unsigned char c : object) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The proxy the system's configuration names for url: empty for a direct connection.
// A lookup that may read a PAC script is given up on when cancellable is cancelled.
std::string SystemProxyFor(const std::string& url, GCancellable* cancellable) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return {};
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), cancellable, &error);
  std::string proxy;
  if (proxies != nullptr && proxies[0] != nullptr && std::strcmp(proxies[0], "direct://") != 0) {
    proxy = proxies[0];
  }
  g_strfreev(proxies);
  if (error != nullptr) g_error_free(error);
  return proxy;
}

}  // namespace

struct HttpCancel::State {
  State() : proxyLookup(g_cancellable_new()) {}
  ~State() { g_object_unref(proxyLookup); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::atomic<bool> cancelled{false};
  GCancellable* proxyLookup;    // ends a proxy lookup in progress
  std::mutex lock;              // guards active
  CURLM* active = nullptr;      // the multi handle of the request in progress
};

HttpCancel::HttpCancel() : state_(std::make_unique<State>()) {}
HttpCancel::~HttpCancel() = default;

void HttpCancel::Cancel() noexcept {
  state_->cancelled = true;
  g_cancellable_cancel(state_->proxyLookup);
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->active != nullptr) curl_multi_wakeup(state_->active);
}

bool HttpCancel::IsCancelled() const noexcept { return state_->cancelled; }

struct HttpRequest::Impl {
  enum class Step { kNew, kSession, kConnected, kOpened, kSent, kFailed };

  HttpCancel::State* cancel = nullptr;
  Step step = Step::kNew;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool added = false;
  bool useSystemProxy = false;
  std::string userAgent, host, user, password, url, statusText;
  bool secure = false;
  std::uint16_t port = 0;
  std::chrono::milliseconds connectTimeout = kHttpConnectTimeout;
  std::chrono::milliseconds idleTimeout = kHttpIdleTimeout;

  // Transfer state, changed by libcurl's callbacks inside Pump.
  std::string body;            // bytes received and not yet read
  std::size_t bodyOffset = 0;  // first unread byte of body
  bool bodyStarted = false;    // the final response's body has begun
  bool headersDone = false;    // the final response's headers have all arrived
  long headCode = 0;           // status of the response whose headers are arriving
  bool headHasLocation = false;
  bool paused = false;
  bool connected = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  Clock::time_point lastActivity;

  ~Impl() {
    if (cancel != nullptr && multi != nullptr) {
      std::lock_guard<std::mutex> guard(cancel->lock);
      if (cancel->active == multi) cancel->active = nullptr;
    }
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  [[nodiscard]] bool Cancelled() const { return cancel != nullptr && cancel->cancelled; }
  [[nodiscard]] std::size_t Buffered() const { return body.size() - bodyOffset; }

  Status Fail(Status status) {
    step = Step::kFailed;
    return status;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t length = size * n;
    self->lastActivity = Clock::now();
    self->bodyStarted = true;
    if (self->Buffered() >= kBodyBufferLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->bodyOffset != 0) {
      self->body.erase(0, self->bodyOffset);
      self->bodyOffset = 0;
    }
    self->body.append(data, length);
    return length;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t length = size * n;
    self->lastActivity = Clock::now();
    std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      // The end of one response's headers: final unless libcurl goes on to another.
      const long c = self->headCode;
      const bool followed = (c == 301 || c == 302 || c == 303 || c == 307 || c == 308) &&
                            self->headHasLocation;
      if (!(c >= 100 && c < 200) && !followed) self->headersDone = true;
      return length;
    }
    if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l') &&
        platform::EqualsIgnoreCase(platform::WidenAscii(line.substr(0, 9)), u"location:")) {
      self->headHasLocation = true;
    }
    if (line.substr(0, 5) == "HTTP/") {
      self->headHasLocation = false;
      self->headCode = 0;
      // "HTTP/1.1 404 Not Found": the second word is the status code as sent.
      const std::size_t start = line.find(' ');
      if (start != std::string_view::npos) {
        std::string_view rest = line.substr(start + 1);
        const std::size_t end = rest.find_first_of(" \r\n");
        self->statusText = std::string(rest.substr(0, end));
        for (char c : self->statusText) {
          if (c < '0' || c > '9' || self->headCode > 999) break;
          self->headCode = self->headCode * 10 + (c - '0');
        }
      }
    }
    return length;
  }

  static int OnConnected(void* user, char*, char*, int, int) {
    auto* self = static_cast<Impl*>(user);
    self->connected = true;
    self->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // Runs the transfer until something changes; a failure ends it.
  Status Pump() {
    if (Cancelled()) return kInternetOperationCancelled;
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return kInternetInternalError;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        done = true;
        result = message->data.result;
      }
    }
    if (done || Cancelled()) return Cancelled() ? kInternetOperationCancelled : kSuccess;
    if (connected && !paused && Clock::now() - lastActivity > idleTimeout) return kInternetTimeout;
    if (paused) return kSuccess;  // the reader makes room first
    if (curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
      return kInternetInternalError;
    }
    return Cancelled() ? kInternetOperationCancelled : kSuccess;
  }

  Status DoneStatus() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return MapCurlCode(result, code);
  }
};

HttpRequest::HttpRequest(HttpCancel* cancel) : impl_(std::make_unique<Impl>()) {
  if (cancel != nullptr) impl_->cancel = cancel->state_.get();
}

HttpRequest::~HttpRequest() = default;

Status HttpRequest::OpenSession(std::string_view userAgent, bool useSystemProxy) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kNew) return kInternetIncorrectHandleState;
  GlobalInit();
  d.easy = curl_easy_init();
  d.multi = curl_multi_init();
  if (d.easy == nullptr || d.multi == nullptr) return d.Fail(kErrorNotEnoughMemory);
  if (d.cancel != nullptr) {
    std::lock_guard<std::mutex> guard(d.cancel->lock);
    d.cancel->active = d.multi;
  }
  if (d.Cancelled()) return d.Fail(kInternetOperationCancelled);
  d.userAgent = userAgent;
  d.useSystemProxy = useSystemProxy;
  d.step = Impl::Step::kSession;
  return kSuccess;
}

Status HttpRequest::Connect(bool secure, std::string_view host, std::uint16_t port,
                            std::string_view user, std::string_view password) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kSession) return kInternetIncorrectHandleState;
  if (host.empty()) return d.Fail(kInternetInvalidUrl);
  d.secure = secure;
  d.host = host;
  d.port = port;
  d.user = user;
  d.password = password;
  d.step = Impl::Step::kConnected;
  return kSuccess;
}

Status HttpRequest::OpenRequest(std::string_view object) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kConnected) return kInternetIncorrectHandleState;
  std::string path = EncodeObject(object);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  d.url = std::string(d.secure ? "https://" : "http://") + d.host + ":" + std::to_string(d.port) +
          path;
  CURL* e = d.easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, d.url.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_MAXREDIRS, kHttpMaxRedirects) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_USERAGENT, d.userAgent.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_WRITEDATA, &d) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HEADERDATA, &d) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::OnConnected) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PREREQDATA, &d) == CURLE_OK;
  if (!d.user.empty() || !d.password.empty()) {
    ok &= curl_easy_setopt(e, CURLOPT_USERNAME, d.user.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PASSWORD, d.password.c_str()) == CURLE_OK;
  }
  // An empty proxy name makes libcurl ignore the *_proxy variables: the proxy is
  // either what the system's configuration names or none at all.
  const std::string proxy =
      d.useSystemProxy
          ? SystemProxyFor(d.url, d.cancel != nullptr ? d.cancel->proxyLookup : nullptr)
          : std::string();
  if (d.Cancelled()) return d.Fail(kInternetOperationCancelled);
  ok &= curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
  if (!ok) return d.Fail(kInternetInternalError);
  d.step = Impl::Step::kOpened;
  return kSuccess;
}

void HttpRequest::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds idle) {
  impl_->connectTimeout = connect;
  impl_->idleTimeout = idle;
}

Status HttpRequest::Send() {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kOpened) return kInternetIncorrectHandleState;
  if (d.Cancelled()) return d.Fail(kInternetOperationCancelled);
  if (curl_easy_setopt(d.easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(d.connectTimeout.count())) != CURLE_OK ||
      curl_multi_add_handle(d.multi, d.easy) != CURLM_OK) {
    return d.Fail(kInternetInternalError);
  }
  d.added = true;
  d.lastActivity = Clock::now();
  while (!d.headersDone && !d.bodyStarted && !d.done) {
    const Status status = d.Pump();
    if (status != kSuccess) return d.Fail(status);
  }
  if (d.done && d.result != CURLE_OK && !d.bodyStarted) return d.Fail(d.DoneStatus());
  d.step = Impl::Step::kSent;
  return kSuccess;
}

Status HttpRequest::QueryStatusCode(std::string& text) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kSent) return kInternetIncorrectHandleState;
  text = d.statusText;
  return kSuccess;
}

Status HttpRequest::Read(char* buffer, std::size_t size, std::size_t& count) {
  Impl& d = *impl_;
  count = 0;
  if (d.step != Impl::Step::kSent) return kInternetIncorrectHandleState;
  const std::size_t wanted = std::min(size, kBodyBufferLimit);
  while (d.Buffered() < wanted && !d.done) {
    if (d.paused) {
      d.paused = false;
      // Unpausing hands the held bytes to OnBody at once.
      if (curl_easy_pause(d.easy, CURLPAUSE_CONT) != CURLE_OK) {
        return d.Fail(kInternetInternalError);
      }
      continue;
    }
    const Status status = d.Pump();
    if (status != kSuccess) return d.Fail(status);
  }
  count = std::min(size, d.Buffered());
  if (count != 0) {
    std::memcpy(buffer, d.body.data() + d.bodyOffset, count);
    d.bodyOffset += count;
    if (d.bodyOffset == d.body.size()) {
      d.body.clear();
      d.bodyOffset = 0;
    }
    return kSuccess;
  }
  // Nothing left: the end of the body, or the failure that ended it.
  if (d.done && d.result != CURLE_OK) return d.Fail(d.DoneStatus());
  return kSuccess;
}

}  // namespace platform
