// The libcurl backend of an HTTP GET: one easy handle driven by a multi handle,
// so that a stop from another thread wakes the wait at once.

#include "platform/common/http_transport.h"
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

namespace {

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpCancel::State* cancel) : cancel_(cancel) {}

  ~CurlTransport() override {
    if (cancel_ != nullptr && multi_ != nullptr) {
      std::lock_guard<std::mutex> guard(cancel_->lock);
      if (cancel_->active == multi_) cancel_->active = nullptr;
    }
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Status OpenSession(std::string_view userAgent, bool useSystemProxy) override {
    GlobalInit();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return kErrorNotEnoughMemory;
    if (cancel_ != nullptr) {
      std::lock_guard<std::mutex> guard(cancel_->lock);
      cancel_->active = multi_;
    }
    userAgent_ = userAgent;
    useSystemProxy_ = useSystemProxy;
    return kSuccess;
  }

  Status Connect(bool secure, std::string_view host, std::uint16_t port, std::string_view user,
                 std::string_view password) override {
    secure_ = secure;
    host_ = host;
    port_ = port;
    user_ = user;
    password_ = password;
    return kSuccess;
  }

  Status OpenRequest(const std::string& object) override {
    url_ = std::string(secure_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + object;
    CURL* e = easy_;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url_.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_MAXREDIRS, kHttpMaxRedirects) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent_.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::OnBody) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransport::OnHeader) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlTransport::OnConnected) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PREREQDATA, this) == CURLE_OK;
    if (!user_.empty() || !password_.empty()) {
      ok &= curl_easy_setopt(e, CURLOPT_USERNAME, user_.c_str()) == CURLE_OK;
      ok &= curl_easy_setopt(e, CURLOPT_PASSWORD, password_.c_str()) == CURLE_OK;
    }
    // An empty proxy name makes libcurl ignore the *_proxy variables: the proxy is
    // either what the system's configuration names or none at all.
    const std::string proxy =
        useSystemProxy_ ? SystemProxyFor(url_, cancel_ != nullptr ? cancel_->proxyLookup : nullptr)
                        : std::string();
    if (Cancelled()) return kInternetOperationCancelled;
    ok &= curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
    return ok ? kSuccess : kInternetInternalError;
  }

  Status Send(const HttpSendOptions& options) override {
    timeouts_ = options.timeouts;
    rate_ = options.rate;
    follow_ = options.followRedirects;
    // No headers beyond Host, User-Agent and the caller's: an empty "Accept:"
    // removes libcurl's own.
    headers_ = curl_slist_append(headers_, "Accept:");
    if (headers_ != nullptr && options.method == "POST") headers_ = curl_slist_append(headers_, "Expect:");
    bool ok = headers_ != nullptr;
    for (const HttpHeader& header : options.headers) {
      curl_slist* more = curl_slist_append(headers_, (header.name + ": " + header.value).c_str());
      ok &= more != nullptr;
      if (more != nullptr) headers_ = more;
    }
    ok &= curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
    ok &= curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, follow_ ? 1L : 0L) == CURLE_OK;
    if (options.method == "POST") {
      ok &= curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size())) ==
            CURLE_OK;
      ok &= curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, options.body.c_str()) == CURLE_OK;
    }
    if (!options.caFile.empty()) {
      ok &= curl_easy_setopt(easy_, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
      ok &= curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    ok &= curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count())) ==
          CURLE_OK;
    if (!ok || curl_multi_add_handle(multi_, easy_) != CURLM_OK) return kInternetInternalError;
    added_ = true;
    lastActivity_ = Clock::now();
    while (!headersDone_ && !bodyStarted_ && !done_) {
      if (const Status status = Pump(); status != kSuccess) return status;
    }
    if (done_ && result_ != CURLE_OK && !bodyStarted_) return DoneStatus();
    return kSuccess;
  }

  Status QueryStatusCode(std::string& text) override {
    text = statusText_;
    return kSuccess;
  }

  Status ReadBody(const HttpRequest::BodySink& sink) override {
    sink_ = &sink;
    if (paused_) {
      paused_ = false;
      // Unpausing hands the held bytes to the sink at once.
      if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK && !sinkRefused_) {
        sink_ = nullptr;
        return kInternetInternalError;
      }
    }
    Status status = kSuccess;
    while (!done_ && !sinkRefused_ && status == kSuccess) status = Pump();
    sink_ = nullptr;
    if (sinkRefused_) return kInternetOperationCancelled;
    if (status != kSuccess) return status;
    if (result_ != CURLE_OK) return DoneStatus();
    return kSuccess;
  }

  [[nodiscard]] std::string FailureDetail() const override { return errorText_; }

 private:
  [[nodiscard]] bool Cancelled() const { return cancel_ != nullptr && cancel_->cancelled; }

  void Received(std::size_t length) {
    lastActivity_ = Clock::now();
    if (rate_ != nullptr) rate_->Add(length);
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<CurlTransport*>(user);
    const std::size_t length = size * n;
    self->bodyStarted_ = true;
    if (self->sink_ == nullptr) {
      // The reader has not asked yet: libcurl keeps the bytes and hands them over again.
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->Received(length);
    if (length != 0 && !(*self->sink_)(data, length)) {
      self->sinkRefused_ = true;
      return 0;  // fewer bytes than given: libcurl ends the transfer
    }
    return length;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<CurlTransport*>(user);
    const std::size_t length = size * n;
    self->Received(length);
    std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      // The end of one response's headers: final unless libcurl goes on to another.
      const long c = self->headCode_;
      const bool followed = self->follow_ && (c == 301 || c == 302 || c == 303 || c == 307 || c == 308) &&
                            self->headHasLocation_;
      if (!(c >= 100 && c < 200) && !followed) self->headersDone_ = true;
      return length;
    }
    if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l') &&
        platform::EqualsIgnoreCase(platform::WidenAscii(line.substr(0, 9)), u"location:")) {
      self->headHasLocation_ = true;
    }
    if (line.substr(0, 5) == "HTTP/") {
      self->headHasLocation_ = false;
      self->headCode_ = 0;
      // "HTTP/1.1 404 Not Found": the second word is the status code as sent.
      const std::size_t start = line.find(' ');
      if (start != std::string_view::npos) {
        std::string_view rest = line.substr(start + 1);
        const std::size_t end = rest.find_first_of(" \r\n");
        self->statusText_ = std::string(rest.substr(0, end));
        for (char c : self->statusText_) {
          if (c < '0' || c > '9' || self->headCode_ > 999) break;
          self->headCode_ = self->headCode_ * 10 + (c - '0');
        }
      }
    }
    return length;
  }

  static int OnConnected(void* user, char*, char*, int, int) {
    auto* self = static_cast<CurlTransport*>(user);
    const auto now = Clock::now();
    // The rate is measured from the first connection on, across redirects.
    if (self->rate_ != nullptr) self->rate_->Start(now);
    self->connected_ = true;
    self->lastActivity_ = now;
    return CURL_PREREQFUNC_OK;
  }

  // kInternetTimeout once the connected transfer has gone quiet for the idle time,
  // or a window of the minimum rate has ended with too few bytes.
  Status CheckStall() {
    if (!connected_ || paused_) return kSuccess;
    const auto now = Clock::now();
    if (now - lastActivity_ > timeouts_.idle) return kInternetTimeout;
    if (rate_ != nullptr && !rate_->Check(now)) return kInternetTimeout;
    return kSuccess;
  }

  // Runs the transfer until something changes; a failure ends it.
  Status Pump() {
    if (Cancelled()) return kInternetOperationCancelled;
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return kInternetInternalError;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if (done_ || Cancelled()) return Cancelled() ? kInternetOperationCancelled : kSuccess;
    if (const Status stall = CheckStall(); stall != kSuccess) return stall;
    if (paused_) return kSuccess;  // the reader takes the held bytes first
    const auto slice = std::min({kPollSlice, timeouts_.idle / 4, timeouts_.rateWindow / 4});
    const int sliceMs = std::max(1, static_cast<int>(slice.count()));
    if (curl_multi_poll(multi_, nullptr, 0, sliceMs, nullptr) != CURLM_OK) return kInternetInternalError;
    return Cancelled() ? kInternetOperationCancelled : kSuccess;
  }

  Status DoneStatus() {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return MapCurlCode(result_, code);
  }

  HttpCancel::State* cancel_ = nullptr;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  bool useSystemProxy_ = false;
  std::string userAgent_, host_, user_, password_, url_, statusText_;
  bool secure_ = false;
  std::uint16_t port_ = 0;
  HttpTimeouts timeouts_;
  RateWindow* rate_ = nullptr;
  bool follow_ = true;
  char errorText_[CURL_ERROR_SIZE] = {};

  // Transfer state, changed by libcurl's callbacks inside Pump.
  const HttpRequest::BodySink* sink_ = nullptr;  // set while ReadBody runs
  bool sinkRefused_ = false;
  bool bodyStarted_ = false;  // the final response's body has begun
  bool headersDone_ = false;  // the final response's headers have all arrived
  long headCode_ = 0;         // status of the response whose headers are arriving
  bool headHasLocation_ = false;
  bool paused_ = false;  // body bytes came before the reader: held by libcurl
  bool connected_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  Clock::time_point lastActivity_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(HttpCancel::State* cancel) {
  return std::make_unique<CurlTransport>(cancel);
}

}  // namespace platform
