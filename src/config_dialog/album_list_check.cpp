/*
 * Runs one settings-dialog check that asks the server for its album list on a private worker
 * thread. Start copies the connection data out of the settings and queues a single job without a
 * URL, which the worker hands to OnListJob. That makes the request, sorts the answer into a result
 * or a problem, and sets done_, which the dialog's waiting loop polls through WaitForEnd.
 */
#include "config_dialog/album_list_check.h"

#include <atomic>
#include <chrono>

#include "network/downloader.h"
#include "platform/event.h"

namespace {

class AlbumListCheck final : public CollectionCheck, private CDownloader::Owner {
 public:
  explicit AlbumListCheck(std::vector<immich::Album>* albums) : albums_(albums) {}
  // Stops the worker first, so no callback runs while the check goes away.
  ~AlbumListCheck() override { downloader_.Stop(); }
  AlbumListCheck(const AlbumListCheck&) = delete;
  AlbumListCheck& operator=(const AlbumListCheck&) = delete;

  void Start(const platform::WString& imageFolder, SaverSettings& settings) override {
    imageFolder_ = imageFolder;
    // Trailing slashes go because OnListJob appends the request path directly: "host//" becomes
    // "host".
    connection_.server = platform::WideToUtf8(settings.immichServer);
    while (!connection_.server.empty() && connection_.server.back() == '/') connection_.server.pop_back();
    connection_.apiKey = settings.immichKey;
    started_ = true;
    if (!downloader_.Start(this, settings.autoproxy)) {
      // Ends the wait at once; otherwise the dialog would sit until kCheckTimeLimit. With result_
      // and answered_ still false, CheckCollection reports unreachable.
      done_.Set();
      return;
    }
    DownloadJob job;
    job.isList = true;  // without a URL: OnListJob makes the request
    if (!downloader_.AddJob(std::move(job))) done_.Set();
  }
  bool InCheckMode() override { return started_; }
  bool WaitForEnd(int milliseconds) override { return done_.WaitFor(std::chrono::milliseconds(milliseconds)); }
  bool Result() const override { return result_; }
  bool Answered() const override { return answered_; }
  SourceOutcome Problem() const override { return problem_; }

 private:
  platform::WString ImageFolder() override { return imageFolder_; }
  void OnWorkerStarted() override {}
  void OnListDownloaded(DownloadJob&, std::string) override {}
  void OnPhotoDownloaded(DownloadJob&) override {}
  void OnDownloadFailed() override {}

  void OnListJob(DownloadJob&) override {
    const platform::WString url = platform::Utf8ToWide(connection_.server + immich::AlbumsRequest().path);
    std::string body;
    int status = 0;
    if (downloader_.DownloadFile(url, nullptr, &body, immich::Headers(connection_), {}, &status)) status = 200;
    // A refusal such as 401 still counts as an answer, so CheckCollection returns failed rather
    // than unreachable.
    answered_ = status != 0;
    // Parsed into a local first, so a failed check leaves the caller's *albums_ untouched.
    std::vector<immich::Album> albums;
    std::string error;
    if (status == 0) {
      problem_ = {SourceProblem::unreachable, "the server did not answer"};
    } else if (status == 401) {
      problem_ = {SourceProblem::wrongKey, immich::ExplainStatus(status, body)};
    } else if (status == 403) {
      problem_ = {SourceProblem::missingPermission, immich::ExplainStatus(status, body)};
    } else if (status != 200) {
      problem_ = {SourceProblem::unreachable, immich::ExplainStatus(status, body)};
    } else if (!immich::ParseAlbums(body, albums, error)) {
      problem_ = {SourceProblem::unreachable, error};
    } else {
      *albums_ = std::move(albums);
      result_ = true;
    }
    // Must stay last: problem_ and *albums_ are plain data that the dialog's thread may read once
    // this is set.
    done_.Set();
  }

  std::vector<immich::Album>* albums_;
  immich::Connection connection_;
  platform::WString imageFolder_;
  CDownloader downloader_;
  // Destroyed before downloader_, being declared after it, so the destructor has to stop the
  // worker explicitly.
  platform::Event done_;
  bool started_ = false;
  // Written on the worker before done_ is set, read on the dialog's thread after.
  std::atomic<bool> result_{false};
  std::atomic<bool> answered_{false};
  SourceOutcome problem_;
};

}  // namespace

CollectionCheckFactory AlbumListCheckFactory(std::vector<immich::Album>* albums) {
  return [albums] { return std::make_unique<AlbumListCheck>(albums); };
}
