#pragma once
// The download worker: one background thread that takes list and photo jobs in
// the order they came, fetches each with one HTTP GET and hands the result back
// to its owner on the worker thread.

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/http.h"
#include "platform/text.h"

// Most photo jobs that wait at once; a further photo job is refused.
inline constexpr std::size_t kMaxWaitingJobs = 32767;

// Largest feed collected in memory: far above any real feed (a few hundred KB),
// low enough that a hostile server cannot exhaust memory.
inline constexpr std::size_t kMaxFeedBytes = 64u * 1024 * 1024;

// Largest photo body: far above any real photo (the photo reader refuses files over
// 256 MiB anyway); a longer body is refused, so an endless one cannot fill the disk.
inline constexpr std::uint64_t kMaxPhotoBytes = 64u * 1024 * 1024;

// Free space the photo cache leaves on its disk: below it no photo is downloaded.
inline constexpr std::uint64_t kDiskMarginBytes = 512u * 1024 * 1024;

// Body bytes of a refused response read before the connection is simply closed.
inline constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

// The user agent of every request.
inline constexpr char16_t kUserAgent[] = u"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";

// One job of the worker: a list, whose feed is collected in memory (or, without a
// URL, which the owner fetches itself), or a photo, whose body becomes the file
// fileName in the owner's image folder.
struct DownloadJob {
  bool isList = false;
  platform::WString url;
  platform::WString fileName;  // photos only: a plain file name, never a path
  std::any subject;            // the owner's own object, kept while the job exists
  // Request headers for this job's server only (an API key): never logged.
  std::vector<platform::HttpHeader> headers{};
  // Lists only: when not empty, the request is a POST of this JSON.
  std::string jsonBody{};
  // Lists only, once the job ran: the status of the server's answer, 0 when no
  // server answered (no connection, a time-out before the status line).
  int httpStatus = 0;
};

class CDownloader {
 public:
  // What the worker needs of the object that receives its results.
  class Owner {
   public:
    // The image folder, ending in the separator; a copy is read for each photo job.
    [[nodiscard]] virtual platform::WString ImageFolder() = 0;
    // Worker thread, once, before the first job.
    virtual void OnWorkerStarted() = 0;
    // Worker thread: a list job ended; feedText is empty on failure.
    virtual void OnListDownloaded(DownloadJob& job, std::string feedText) = 0;
    // Worker thread: a list job without URL; the owner fetches the list itself,
    // through DownloadFile, checking StopRequested between requests.
    virtual void OnListJob(DownloadJob& job) { static_cast<void>(job); }
    // Worker thread: a photo job succeeded; the body is in ImageFolder() + job.fileName.
    virtual void OnPhotoDownloaded(DownloadJob& job) = 0;
    // Worker thread: a photo job failed.
    virtual void OnDownloadFailed() = 0;

   protected:
    ~Owner() = default;
  };

  CDownloader();
  // Stops a running worker first, then releases the jobs still waiting.
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  // Hands the statistics address to the updater's ping; needs no downloader and no
  // worker. Main thread; failures around the call are logged, the updater's own absorbed.
  static void KnockToStat();

  // Starts the worker once, on the main thread; false when the thread cannot be made.
  // useProxySettings is the user's autoproxy choice. Before its first job the worker
  // removes the partial photo files that killed programs left in the image folder.
  [[nodiscard]] bool Start(Owner* owner, bool useProxySettings);

  // Queues a job. A list job drops every waiting job first and is always taken; a
  // photo job is refused (false) without a file name, while kMaxWaitingJobs wait or
  // while its URL already waits.
  bool AddJob(DownloadJob job);

  // True when no job waits.
  [[nodiscard]] bool IsQueueEmpty();

  // True once Stop has been asked for: a callback that waits for something ends its wait.
  [[nodiscard]] bool StopRequested() const { return stopRequested_; }

  // From another thread: ends the worker at once (the transfer in progress is
  // abandoned without a callback) and returns when it has ended. From the worker
  // (inside a callback): only asks it to end after the callback. Before Start or
  // after the worker has ended: nothing.
  void Stop();

  // One GET of url; the body goes to the file targetPath when given (written under
  // a temporary name and renamed when complete), else into buffer (emptied first).
  // headers go with the request (and no redirect is followed then); a jsonBody makes
  // it a POST of that JSON; httpStatus, when given, gets the answer's status (0 when
  // none came), and a refused answer's body goes to buffer (up to kMaxDrainBytes). Never throws; every failure is logged and gives false.
  [[nodiscard]] bool DownloadFile(const platform::WString& url, const platform::WString* targetPath,
                                  std::string* buffer, const std::vector<platform::HttpHeader>& headers = {},
                                  const std::string& jsonBody = {}, int* httpStatus = nullptr);

  // Time limits of later requests (tests scale the defaults).
  void SetTimeouts(const platform::HttpTimeouts& timeouts);

  // Free space to leave on the image folder's disk (tests); kDiskMarginBytes by default.
  void SetDiskMargin(std::uint64_t bytes);

  // Largest photo body (benchmarks of large bodies); kMaxPhotoBytes by default.
  void SetPhotoLimit(std::uint64_t bytes);

 private:
  void ThreadFunc();
  void PerformJob(DownloadJob& job);
  // True when the disk of the file at path has at least the margin free; the first
  // shortage after a time with enough space is logged.
  bool HasDiskRoom(const platform::WString& path);

  bool useProxySettings_ = true;
  platform::WString userAgent_ = kUserAgent;
  std::mutex queueLock_;
  std::optional<platform::Event> workSignal_;
  std::deque<DownloadJob> queue_;
  std::set<platform::WString> queuedUrls_;
  std::thread worker_;                         // touched by the main thread only
  std::atomic<std::thread::id> workerId_{};    // the worker's id once it runs
  Owner* owner_ = nullptr;
  std::atomic<bool> stopRequested_{false};
  platform::HttpCancel cancel_;
  platform::HttpTimeouts timeouts_;
  std::atomic<std::uint64_t> diskMargin_{kDiskMarginBytes};
  std::atomic<std::uint64_t> photoLimit_{kMaxPhotoBytes};
  bool diskShortReported_ = false;  // touched by the thread that downloads
};
