#include "platform/http.h"

#include "platform/common/request_object.h"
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

// libcurl's receive buffer: large reads keep the calls per megabyte few. The body
// goes from this buffer straight to the reader's sink.
constexpr long kReceiveBufferBytes = 256 * 1024;

// Longest single wait in the transfer loop, so time-outs are checked often enough.
constexpr std::chrono::milliseconds kPollSlice{250};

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
  enum class Step { kNew, kSession, kConnected, kOpened, kSent, kRead, kFailed };

  HttpCancel::State* cancel = nullptr;
  Step step = Step::kNew;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  bool added = false;
  bool useSystemProxy = false;
  std::string userAgent, host, user, password, url, statusText;
  bool secure = false;
  std::uint16_t port = 0;
  HttpTimeouts timeouts;

  // Transfer state, changed by libcurl's callbacks inside Pump.
  const BodySink* sink = nullptr;  // set while ReadBody runs
  bool sinkRefused = false;
  bool bodyStarted = false;    // the final response's body has begun
  bool headersDone = false;    // the final response's headers have all arrived
  long headCode = 0;           // status of the response whose headers are arriving
  bool headHasLocation = false;
  bool paused = false;         // body bytes came before the reader: held by libcurl
  bool connected = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  Clock::time_point lastActivity;
  // The minimum rate: bytes received since windowStart, the start of the current window.
  Clock::time_point windowStart;
  std::uint64_t windowBytes = 0;

  ~Impl() {
    if (cancel != nullptr && multi != nullptr) {
      std::lock_guard<std::mutex> guard(cancel->lock);
      if (cancel->active == multi) cancel->active = nullptr;
    }
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  [[nodiscard]] bool Cancelled() const { return cancel != nullptr && cancel->cancelled; }

  Status Fail(Status status) {
    step = Step::kFailed;
    return status;
  }

  void Received(std::size_t length) {
    lastActivity = Clock::now();
    windowBytes += length;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t length = size * n;
    self->bodyStarted = true;
    if (self->sink == nullptr) {
      // The reader has not asked yet: libcurl keeps the bytes and hands them over again.
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->Received(length);
    if (length != 0 && !(*self->sink)(data, length)) {
      self->sinkRefused = true;
      return 0;  // fewer bytes than given: libcurl ends the transfer
    }
    return length;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t length = size * n;
    self->Received(length);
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
    const auto now = Clock::now();
    if (!self->connected) {
      // The rate is measured from the first connection on, across redirects.
      self->connected = true;
      self->windowStart = now;
      self->windowBytes = 0;
    }
    self->lastActivity = now;
    return CURL_PREREQFUNC_OK;
  }

  // kInternetTimeout once the connected transfer has gone quiet for the idle time,
  // or a window of the minimum rate has ended with too few bytes.
  Status CheckStall() {
    if (!connected || paused) return kSuccess;
    const auto now = Clock::now();
    if (now - lastActivity > timeouts.idle) return kInternetTimeout;
    if (now - windowStart >= timeouts.rateWindow) {
      const auto windowMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
      const std::uint64_t needed =
          timeouts.minBytesPerSecond * static_cast<std::uint64_t>(windowMs) / 1000;
      if (windowBytes < needed) return kInternetTimeout;
      windowStart = now;
      windowBytes = 0;
    }
    return kSuccess;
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
    if (const Status stall = CheckStall(); stall != kSuccess) return stall;
    if (paused) return kSuccess;  // the reader takes the held bytes first
    const auto slice = std::min({kPollSlice, timeouts.idle / 4, timeouts.rateWindow / 4});
    const int sliceMs = std::max(1, static_cast<int>(slice.count()));
    if (curl_multi_poll(multi, nullptr, 0, sliceMs, nullptr) != CURLM_OK) {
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
  std::string path = EncodeRequestObject(object);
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
  ok &= curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK;
  // No headers beyond Host and User-Agent: an empty "Accept:" removes libcurl's own.
  d.headers = curl_slist_append(d.headers, "Accept:");
  ok &= d.headers != nullptr;
  ok &= curl_easy_setopt(e, CURLOPT_HTTPHEADER, d.headers) == CURLE_OK;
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

void HttpRequest::SetTimeouts(const HttpTimeouts& timeouts) { impl_->timeouts = timeouts; }

Status HttpRequest::Send() {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kOpened) return kInternetIncorrectHandleState;
  if (d.Cancelled()) return d.Fail(kInternetOperationCancelled);
  if (curl_easy_setopt(d.easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(d.timeouts.connect.count())) != CURLE_OK ||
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

Status HttpRequest::ReadBody(const BodySink& sink) {
  Impl& d = *impl_;
  if (d.step != Impl::Step::kSent) return kInternetIncorrectHandleState;
  d.sink = &sink;
  if (d.paused) {
    d.paused = false;
    // Unpausing hands the held bytes to the sink at once.
    if (curl_easy_pause(d.easy, CURLPAUSE_CONT) != CURLE_OK && !d.sinkRefused) {
      d.sink = nullptr;
      return d.Fail(kInternetInternalError);
    }
  }
  Status status = kSuccess;
  while (!d.done && !d.sinkRefused && status == kSuccess) status = d.Pump();
  d.sink = nullptr;
  if (d.sinkRefused) return d.Fail(kInternetOperationCancelled);
  if (status != kSuccess) return d.Fail(status);
  if (d.result != CURLE_OK) return d.Fail(d.DoneStatus());
  d.step = Impl::Step::kRead;
  return kSuccess;
}

}  // namespace platform
