#include "network/downloader.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "diagnostics/component_report.h"
#include "network/url_parts.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace {

constexpr char kDownloadFile[] = "CDownloader::DownloadFile";
constexpr char kThreadFunc[] = "CDownloader::ThreadFunc";

// Windows codes of the photo limits.
constexpr platform::Status kErrorDiskFull = 112;       // ERROR_DISK_FULL
constexpr platform::Status kErrorFileTooLarge = 223;   // ERROR_FILE_TOO_LARGE

// The start of a partial photo file's name.
constexpr char kPartialPrefix[] = ".part-";

// A partial file untouched for this long belongs to no running download (a live one
// is written to at least once per idle time-out): its program was killed.
constexpr std::chrono::minutes kStalePartialAge{5};

// Body bytes between two looks at the free disk space during a photo download.
constexpr std::uint64_t kSpaceCheckStep = 8u * 1024 * 1024;

// Windows codes for the file failures a photo download can meet.
platform::Status StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 3;            // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EISDIR: return platform::kErrorAccessDenied;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kErrorDiskFull;
    case EROFS: return 19;             // ERROR_WRITE_PROTECT
    case ENAMETOOLONG: return 206;     // ERROR_FILENAME_EXCED_RANGE
    case ENOMEM: return platform::kErrorNotEnoughMemory;
    default: return platform::kErrorWriteFault;
  }
}

// A failed file operation as the component error the handlers report.
TComError FileError(int error) {
  TComError com;
  com.hresult = 0x80070000u | (StatusFromErrno(error) & 0xFFFFu);
  // The system's description, as the text of the error itself and as the
  // message the code has.
  com.description = platform::FileErrorText(error);
  com.message = com.description;
  return com;
}

// " URL:" and the URL as log lines show it: narrowed, its password hidden.
std::string LoggedUrl(const platform::WString& url) {
  return " URL:" + platform::NarrowForLog(RedactUrlSecrets(url));
}

// The status code text read as a decimal number; 0 when it does not start with one.
int ParseStatus(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000; ++i) {
    value = value * 10 + (text[i] - '0');
    any = true;
  }
  return any ? static_cast<int>(value) : 0;
}

// errno after a failed stream operation; streams need not set it, so a failure
// without one counts as a write fault.
int LastFileError() { return errno != 0 ? errno : EIO; }

// The photo file of one download: written under a temporary name in the target's
// folder and given the target's name only once the whole body has arrived, so a
// cut-off download never looks cached. Removed unless committed. Opened by native
// path, so any name the folder allows works on every platform.
class PartialFile {
 public:
  explicit PartialFile(const platform::WString& target) : target_(target) {}
  ~PartialFile() {
    file_.Close();
    if (!temp_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(temp_, ignored);
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  void Write(const char* data, std::size_t size) {
    if (!file_.ok()) Create();
    errno = 0;
    if (!file_.Write(data, size)) throw FileError(LastFileError());
  }

  // Closes the file and renames it to the target; nothing happens when no byte came.
  void Commit() {
    if (!file_.ok()) return;
    errno = 0;
    if (!file_.Close()) throw FileError(LastFileError());
    std::error_code error;
    const std::filesystem::path target = platform::NativePath(target_);
    std::filesystem::rename(temp_, target, error);
    if (error) {
      // Windows refuses to replace a file that another process sharing the folder
      // is giving the same name at that moment: that photo is there whole, and the
      // temporary file goes with this object.
      std::error_code ignored;
      if (std::filesystem::is_regular_file(target, ignored)) return;
      throw FileError(error.value());
    }
    temp_.clear();
  }

 private:
  void Create() {
    static std::atomic<std::uint32_t> counter{0};
    const std::size_t slash = target_.rfind(platform::kPathSeparator);
    const platform::WString folder =
        slash == platform::WString::npos ? platform::WString() : target_.substr(0, slash + 1);
    const std::string name = kPartialPrefix + std::to_string(platform::CurrentThreadId()) + "-" +
                             std::to_string(++counter);
    const platform::WString temp = folder + platform::WidenAscii(name);
    errno = 0;
    // A new file, never one found under the name (a link left there included).
    file_ = platform::OwnFile::Open(temp, platform::OwnFile::Mode::createNew);
    if (!file_.ok()) throw FileError(LastFileError());
    temp_ = platform::NativePath(temp);
  }

  platform::WString target_;
  std::filesystem::path temp_;
  platform::OwnFile file_;
};

// Removes the partial files that killed programs left in folder; failures are ignored.
void RemoveStalePartialFiles(const platform::WString& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(platform::NativePath(folder), error), end; !error && it != end;
       it.increment(error)) {
    try {
      const std::string name = it->path().filename().string();
      if (name.rfind(kPartialPrefix, 0) != 0 || !it->is_regular_file(error)) continue;
      const auto written = it->last_write_time(error);
      if (!error && now - written > kStalePartialAge) fs::remove(it->path(), error);
    } catch (...) {
      // A name the narrow form cannot hold is no partial file of ours.
    }
    error.clear();
  }
}

}  // namespace

CDownloader::CDownloader() = default;

CDownloader::~CDownloader() {
  Stop();
  std::lock_guard<std::mutex> guard(queueLock_);
  queue_.clear();
  queuedUrls_.clear();
}

void CDownloader::SetTimeouts(const platform::HttpTimeouts& timeouts) { timeouts_ = timeouts; }

void CDownloader::SetDiskMargin(std::uint64_t bytes) { diskMargin_ = bytes; }

void CDownloader::SetPhotoLimit(std::uint64_t bytes) { photoLimit_ = bytes; }

bool CDownloader::HasDiskRoom(const platform::WString& path) {
  const std::size_t slash = path.rfind(platform::kPathSeparator);
  const platform::WString folder =
      slash == platform::WString::npos ? platform::WString(u".") : path.substr(0, slash + 1);
  std::error_code error;
  const std::filesystem::space_info space =
      std::filesystem::space(platform::NativePath(folder), error);
  // Space that cannot be read leaves the decision to the file writes.
  if (error || space.available >= diskMargin_) {
    diskShortReported_ = false;
    return true;
  }
  if (!diskShortReported_) {
    diskShortReported_ = true;
    APP_REPORT(kLogError, kDownloadFile,
               "Free disk space below " << diskMargin_.load() << " bytes, photos are not cached. Folder:"
                                        << platform::NarrowForLog(folder));
  }
  return false;
}

bool CDownloader::Start(Owner* owner, bool useProxySettings) {
  if (worker_.joinable()) return true;
  owner_ = owner;
  useProxySettings_ = useProxySettings;
  workSignal_.emplace();
  // Jobs queued before the start are taken at once.
  if (!IsQueueEmpty()) workSignal_->Set();
  try {
    worker_ = std::thread(&CDownloader::ThreadFunc, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool CDownloader::AddJob(DownloadJob job) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (job.isList) {
      queue_.clear();
      queuedUrls_.clear();
      queue_.push_back(std::move(job));
    } else {
      if (job.fileName.empty() || queue_.size() >= kMaxWaitingJobs) return false;
      if (!queuedUrls_.insert(job.url).second) return false;
      queue_.push_back(std::move(job));
    }
  }
  if (workSignal_ && !workSignal_->IsSet()) workSignal_->Set();
  return true;
}

bool CDownloader::IsQueueEmpty() {
  std::lock_guard<std::mutex> guard(queueLock_);
  return queue_.empty();
}

void CDownloader::Stop() {
  // From a callback only the request is possible: the worker cannot wait for itself.
  if (std::this_thread::get_id() == workerId_.load()) {
    stopRequested_ = true;
    return;
  }
  if (!worker_.joinable()) return;
  stopRequested_ = true;
  workSignal_->Set();
  cancel_.Cancel();
  worker_.join();
}

void CDownloader::ThreadFunc() {
  workerId_ = std::this_thread::get_id();
  owner_->OnWorkerStarted();
  platform::LowerCurrentThreadPriority();
  RemoveStalePartialFiles(owner_->ImageFolder());
  while (!stopRequested_) {
    workSignal_->Wait();
    if (stopRequested_) break;
    try {
      DownloadJob job;
      {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (queue_.empty()) {
          workSignal_->Reset();
          continue;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
        if (!job.isList) queuedUrls_.erase(job.url);
      }
      PerformJob(job);
    }
    APP_CATCH_COMPONENT_REPORT(kThreadFunc, "", "Unknown error")
  }
}

void CDownloader::PerformJob(DownloadJob& job) {
  if (job.isList && job.url.empty()) {
    owner_->OnListJob(job);
    return;
  }
  if (job.isList) {
    std::string feedText;
    if (!DownloadFile(job.url, nullptr, &feedText, job.headers, job.jsonBody, &job.httpStatus)) feedText.clear();
    if (stopRequested_) return;  // abandoned: no callback after a stop
    owner_->OnListDownloaded(job, std::move(feedText));
    return;
  }
  const platform::WString path = owner_->ImageFolder() + job.fileName;
  const bool ok = DownloadFile(job.url, &path, nullptr, job.headers);
  if (stopRequested_) return;
  if (ok) {
    owner_->OnPhotoDownloaded(job);
  } else {
    owner_->OnDownloadFailed();
  }
}

bool CDownloader::DownloadFile(const platform::WString& url, const platform::WString* targetPath,
                               std::string* buffer, const std::vector<platform::HttpHeader>& headers,
                               const std::string& jsonBody, int* httpStatus) {
  if (httpStatus != nullptr) *httpStatus = 0;
  if (buffer != nullptr) {
    buffer->clear();
  } else if (targetPath == nullptr) {
    return false;
  }
  std::optional<PartialFile> file;
  try {
    if (targetPath != nullptr && !HasDiskRoom(*targetPath)) return false;
    UrlParts parts;
    platform::Status status = platform::kSuccess;
    if (!CrackUrl(url, parts, status)) {
      APP_REPORT(kLogError, kDownloadFile, "InternetCrackUrl. Error:" << status);
      throw status;
    }
    if (parts.scheme != kSchemeHttp && parts.scheme != kSchemeHttps) {
      APP_REPORT(kLogError, kDownloadFile, "wrong internet scheme");
      return false;
    }
    platform::HttpRequest request(&cancel_);
    request.SetTimeouts(timeouts_);
    status = request.OpenSession(platform::WideToUtf8(userAgent_), useProxySettings_);
    if (status != platform::kSuccess) {
      APP_REPORT(kLogError, kDownloadFile, "InternetOpen " << status);
      throw status;
    }
    status = request.Connect(parts.scheme == kSchemeHttps, platform::WideToUtf8(parts.host),
                             parts.port, platform::WideToUtf8(parts.user),
                             platform::WideToUtf8(parts.password));
    if (status != platform::kSuccess) {
      APP_REPORT(kLogError, kDownloadFile, "InternetConnect " << status);
      throw status;
    }
    const platform::WString object = parts.path + parts.extra;
    status = request.OpenRequest(platform::WideToUtf8(object));
    if (status != platform::kSuccess) {
      APP_REPORT(kLogError, kDownloadFile, "HttpOpenRequest " << status);
      throw status;
    }
    for (const platform::HttpHeader& header : headers) {
      status = request.AddHeader(header.name, header.value);
      if (status != platform::kSuccess) {
        // The name only: the value may be a secret.
        APP_REPORT(kLogError, kDownloadFile, "HttpAddRequestHeaders " << status << " " << header.name);
        throw status;
      }
    }
    if (!jsonBody.empty()) {
      status = request.SetPostBody("application/json", jsonBody);
      if (status != platform::kSuccess) {
        APP_REPORT(kLogError, kDownloadFile, "HttpOpenRequest POST " << status);
        throw status;
      }
    }
    status = request.Send();
    if (status != platform::kSuccess) {
      APP_REPORT(kLogError, kDownloadFile, "HttpSendRequest " << status);
      if (platform::IsCertificateFailure(status)) {
        const std::string detail = request.FailureDetail();
        APP_REPORT(kLogError, kDownloadFile,
                   "The server's certificate is not trusted" << (detail.empty() ? "" : ": ") << detail);
      }
      throw status;
    }
    std::string statusText;
    status = request.QueryStatusCode(statusText);
    if (status != platform::kSuccess) {
      APP_REPORT(kLogError, kDownloadFile, "HttpQueryInfo " << status);
      throw status;
    }
    const int code = ParseStatus(statusText);
    if (httpStatus != nullptr) *httpStatus = code;
    if (code != 200) {
      APP_REPORT(kLogError, kDownloadFile,
                 "HTTP response: " << code << " URL:" << platform::NarrowForLog(object));
      APP_REPORT(kLogError, kDownloadFile, "HTTP response: " << statusText);
      // The body of a refused response is dropped, and only up to a limit.
      // The caller that asks for the status may read the refusal's reason.
      std::string* reason = httpStatus != nullptr ? buffer : nullptr;
      std::size_t drained = 0;
      static_cast<void>(request.ReadBody([&drained, reason](const char* data, std::size_t size) {
        drained += size;
        if (reason != nullptr && drained <= kMaxDrainBytes) reason->append(data, size);
        return drained <= kMaxDrainBytes;
      }));
      return false;
    }
    if (targetPath != nullptr) file.emplace(*targetPath);
    // The sink runs inside the HTTP layer: what it throws is kept and thrown again
    // here, where the handlers below report it.
    std::exception_ptr sinkError;
    std::uint64_t received = 0;
    std::uint64_t nextSpaceCheck = kSpaceCheckStep;
    const std::uint64_t photoLimit = photoLimit_;
    status = request.ReadBody([&](const char* data, std::size_t size) {
      try {
        received += size;
        if (file) {
          if (received > photoLimit) {
            APP_REPORT(kLogError, kDownloadFile, "Photo longer than " << photoLimit << " bytes");
            throw kErrorFileTooLarge;
          }
          if (received >= nextSpaceCheck) {
            nextSpaceCheck += kSpaceCheckStep;
            if (!HasDiskRoom(*targetPath)) throw kErrorDiskFull;
          }
          file->Write(data, size);
        } else {
          if (received > kMaxFeedBytes) {
            APP_REPORT(kLogError, kDownloadFile, "Feed longer than " << kMaxFeedBytes << " bytes");
            throw platform::kErrorNotEnoughMemory;
          }
          buffer->append(data, size);
        }
        return true;
      } catch (...) {
        sinkError = std::current_exception();
        return false;
      }
    });
    if (sinkError) std::rethrow_exception(sinkError);
    if (status != platform::kSuccess) {
      APP_REPORT(kLogError, kDownloadFile, "InternetReadFile " << status);
      throw status;
    }
    if (file) file->Commit();
    return true;
  }
  APP_CATCH_COMPONENT_REPORT(kDownloadFile, LoggedUrl(url), "Unknown error." + LoggedUrl(url))
  return false;
}
