#ifdef _WIN32
// Without the printing interface, whose AddJob macro would rename CDownloader::AddJob.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <set>

#include "network/downloader.h"
#include "network/log_lines.h"
#include "support/photo_service.h"
#include "support/temp_dir.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Longest a test waits for the worker; a healthy one answers in milliseconds.
constexpr auto kPatience = std::chrono::seconds(20);

// The calling thread's niceness: higher is a lower priority (on Windows the
// thread priority with its sign turned, so below normal reads as 1).
int ThreadNice() {
#ifdef _WIN32
  return -GetThreadPriority(GetCurrentThread());
#else
  // PRIO_PROCESS with a thread id reads the value of that one thread on Linux; the process id
  // would give the main thread's value, even on the worker.
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
#endif
}

// Records every callback; hooks let a test act inside one.
class RecordingOwner : public CDownloader::Owner {
 public:
  // Fields that do not apply keep their defaults: a photo call has an empty feed, and a failed
  // call carries no file name, so a failure is told apart by its place in the order.
  struct Call {
    bool failed = false;
    bool list = false;
    std::string fileName;
    std::string feed;
    int nice = 0;
  };

  explicit RecordingOwner(platform::WString folder) : folder_(std::move(folder)) {}

  platform::WString ImageFolder() override { return folder_; }
  // Runs on the worker thread. Until then the id is the default one, which equals no running
  // thread, so a download callback without a preceding start call fails the check in Downloaded.
  void OnWorkerStarted() override { startedOn_ = std::this_thread::get_id(); }
  void OnListDownloaded(DownloadJob& job, std::string feedText) override {
    Call call;
    call.list = job.isList;
    call.feed = std::move(feedText);
    Downloaded(call);
  }
  void OnPhotoDownloaded(DownloadJob& job) override {
    Call call;
    call.fileName = WideToUtf8(job.fileName);
    Downloaded(call);
  }
  // The call is recorded before the hook runs. If the hook throws, Finish is skipped: the call is
  // in calls_ but never counts towards WaitForCalls.
  void OnDownloadFailed() override {
    Call call;
    call.failed = true;
    Record(call);
    if (onFailed) onFailed();
    Finish();
  }

  // Waits until count callbacks have ended; false on time-out.
  bool WaitForCalls(std::size_t count) {
    // The count runs from the owner's creation, not from the last wait, so a test that waited for
    // 1 waits for 2 next. The predicate is checked under the lock first, so callbacks that ended
    // earlier are not missed.
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kPatience, [&] { return finished_ >= count; });
  }
  // Returns a copy, so a test can go through it while the worker adds more calls.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

  // Both hooks run on the worker thread with lock_ free, so a hook may stop the downloader or use
  // this owner without a deadlock.
  std::function<void()> onDownloaded;
  std::function<void()> onFailed;
  std::thread::id startedOn_;

 private:
  void Downloaded(const Call& call) {
    EXPECT_EQ(std::this_thread::get_id(), startedOn_);
    Record(call);
    if (onDownloaded) onDownloaded();
    Finish();
  }
  void Record(Call call) {
    // Must be read here, on the thread that makes the callback; the test thread would only see its
    // own priority.
    call.nice = ThreadNice();
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
  }
  void Finish() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++finished_;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed_.notify_all();
  }

  platform::WString folder_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  // Callbacks that ran to their end; smaller than calls_.size() during a hook and after one that
  // threw. Guarded by lock_, like calls_.
  std::size_t finished_ = 0;
};

// Members are destroyed in reverse order, so downloader_ goes first and ends its worker while the
// owner, the service and the folders it uses still exist. Keep downloader_ last.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::WriteTestPhotoFolder(dir_ / "service", 3);
    service_ = std::make_unique<test_support::PhotoServiceProcess>(dir_ / "service");
    log_ = test_log::InitLogIn(dir_ / "log");
    std::filesystem::create_directories(dir_ / "images");
    owner_ = std::make_unique<RecordingOwner>(Utf8ToWide((dir_ / "images").string()) + platform::kPathSeparator);
    // Not started here, so that tests can fill the queue or set hooks before the worker runs.
    downloader_ = std::make_unique<CDownloader>();
  }

  // A photo job whose body becomes the file name in the image folder.
  DownloadJob Photo(const std::string& path, const std::string& name = "photo",
                    std::any subject = {}) {
    return DownloadJob{false, Utf8ToWide(service_->Url(path)), Utf8ToWide(name),
                       std::move(subject)};
  }
  // The file name stays empty, which AddJob accepts for a list job but refuses for a photo.
  DownloadJob List(const std::string& path, std::any subject = {}) {
    return DownloadJob{true, Utf8ToWide(service_->Url(path)), {}, std::move(subject)};
  }
  // Waits until the service has seen a request for path.
  bool WaitForRequest(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& request : service_->Requests()) {
        if (request.path == path) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Looks once without waiting. A false result means something only when the worker has ended or
  // has already passed the point where the request would have come.
  bool Requested(const std::string& path) {
    for (const auto& request : service_->Requests()) {
      if (request.path == path) return true;
    }
    return false;
  }

  test_support::TempDir dir_;
  std::unique_ptr<test_support::PhotoServiceProcess> service_;
  std::filesystem::path log_;
  std::unique_ptr<RecordingOwner> owner_;
  std::unique_ptr<CDownloader> downloader_;
};

// A job's headers (a photo library's API key) go with its own request only.
TEST_F(WorkerTest, JobHeadersGoWithTheirJob) {
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  DownloadJob keyed = Photo("/photos/1_M.jpg", "1");
  keyed.headers = {{"x-api-key", "worker-key"}};
  ASSERT_TRUE(downloader_->AddJob(std::move(keyed)));
  ASSERT_TRUE(downloader_->AddJob(Photo("/photos/2_M.jpg", "2")));
  ASSERT_TRUE(owner_->WaitForCalls(2));
  EXPECT_EQ(test_support::ReadFile(dir_ / "images" / "1"), test_support::TestPhotoJpeg(1, "M"));
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("x-api-key"), "worker-key");
  EXPECT_EQ(requests[1].Header("x-api-key"), "");
}

TEST_F(WorkerTest, PhotoJobsRenameOnSuccessAndReportFailures) {
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(downloader_->AddJob(Photo("/photos/2_M.jpg", "2")));
  ASSERT_TRUE(downloader_->AddJob(Photo("/photos/none_M.jpg", "none")));
  ASSERT_TRUE(owner_->WaitForCalls(2));
  const auto calls = owner_->Calls();
  EXPECT_FALSE(calls[0].failed);
  EXPECT_EQ(calls[0].fileName, "2");
  EXPECT_EQ(test_support::ReadFile(dir_ / "images" / "2"), test_support::TestPhotoJpeg(2, "M"));
  EXPECT_TRUE(calls[1].failed);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "images" / "none"));
  // The worker runs below the main thread's priority.
  EXPECT_GT(calls[0].nice, ThreadNice());
}

TEST_F(WorkerTest, FailedFeedStillCallsOnDownloadedWithAnEmptyFeed) {
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(downloader_->AddJob(List("/export/slideshow-best50.xml")));
  ASSERT_TRUE(owner_->WaitForCalls(1));
  ASSERT_TRUE(downloader_->AddJob(List("/fault/cut-20/export/slideshow-best50.xml")));
  ASSERT_TRUE(owner_->WaitForCalls(2));
  const auto calls = owner_->Calls();
  EXPECT_TRUE(calls[0].list);
  EXPECT_NE(calls[0].feed.find("<best>"), std::string::npos);
  EXPECT_TRUE(calls[1].list);
  EXPECT_FALSE(calls[1].failed);
  EXPECT_TRUE(calls[1].feed.empty());
}

TEST_F(WorkerTest, QueueRulesBeforeTheWorkerRuns) {
  // The job's subject holds a copy of this pointer, so the use count shows whether the job still
  // exists: back at 1 means the dropped job was destroyed, not just skipped.
  const auto a = std::make_shared<int>(1);
  EXPECT_TRUE(downloader_->AddJob(Photo("/photos/1_M.jpg", "1", a)));
  EXPECT_FALSE(downloader_->AddJob(Photo("/photos/1_M.jpg", "1")));  // the same URL waits
  EXPECT_FALSE(downloader_->AddJob(Photo("/photos/3_M.jpg", "")));   // no file name
  EXPECT_TRUE(downloader_->AddJob(Photo("/photos/2_M.jpg", "2")));
  EXPECT_TRUE(downloader_->AddJob(List("/export/slideshow-best50.xml")));  // drops both
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_TRUE(downloader_->AddJob(Photo("/photos/1_M.jpg", "1")));
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(owner_->WaitForCalls(2));
  const auto calls = owner_->Calls();
  EXPECT_TRUE(calls[0].list);  // the list job first, then the photo queued after it
  EXPECT_EQ(calls[1].fileName, "1");
  EXPECT_FALSE(Requested("/photos/2_M.jpg"));
}

TEST_F(WorkerTest, AtMost32767PhotoJobsWait) {
  for (std::size_t i = 0; i < kMaxWaitingJobs; ++i) {
    // Every URL differs because a waiting one is refused a second time; the shared file name does
    // not matter. No worker is started, so nothing leaves the queue while it fills.
    ASSERT_TRUE(downloader_->AddJob(Photo("/" + std::to_string(i))));
  }
  EXPECT_FALSE(downloader_->AddJob(Photo("/one-more")));
  EXPECT_TRUE(downloader_->AddJob(List("/list")));
  EXPECT_FALSE(downloader_->IsQueueEmpty());
  EXPECT_TRUE(downloader_->AddJob(Photo("/0")));  // the URLs were dropped too
}

TEST_F(WorkerTest, AUrlCanWaitAgainOnceTheWorkerHasTakenIt) {
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(downloader_->AddJob(Photo("/fault/hang/photos/1_M.jpg")));
  ASSERT_TRUE(WaitForRequest("/fault/hang/photos/1_M.jpg"));
  EXPECT_TRUE(downloader_->IsQueueEmpty());
  EXPECT_TRUE(downloader_->AddJob(Photo("/fault/hang/photos/1_M.jpg")));
  EXPECT_FALSE(downloader_->AddJob(Photo("/fault/hang/photos/1_M.jpg")));
  // The hanging reply ends with the service, so the stop at the end does not wait
  // for it: Wine's WinINet does not end a call in progress when another thread
  // closes its handle, only at its idle time-out (30 s).
  service_.reset();
}

TEST_F(WorkerTest, StopFromACallbackEndsAfterIt) {
  bool callbackEnded = false;
  owner_->onDownloaded = [&] {
    downloader_->Stop();
    callbackEnded = true;  // the callback goes on after the stop request
  };
  // Both jobs are queued before the start, so the second is already waiting when the first
  // callback asks for the stop.
  ASSERT_TRUE(downloader_->AddJob(Photo("/photos/1_M.jpg")));
  ASSERT_TRUE(downloader_->AddJob(Photo("/photos/2_M.jpg")));
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(owner_->WaitForCalls(1));
  downloader_->Stop();  // joins the worker that ended by itself
  EXPECT_TRUE(callbackEnded);
  // Final after the join: no worker is left that could add a second call or send the second
  // request.
  EXPECT_EQ(owner_->Calls().size(), 1u);
  EXPECT_FALSE(Requested("/photos/2_M.jpg"));
}

#ifndef _WIN32  // Wine's WinINet does not end a call in progress when another thread closes its handle
TEST_F(WorkerTest, StopAbandonsAStalledTransferWithoutCallback) {
  for (const char* path : {"/fault/stall/photos/1_M.jpg", "/fault/hang/photos/1_M.jpg",
                           "/fault/stall-after-100/photos/1_M.jpg"}) {
    auto downloader = std::make_unique<CDownloader>();
    ASSERT_TRUE(downloader->Start(owner_.get(), false));
    ASSERT_TRUE(downloader->AddJob(Photo(path)));
    ASSERT_TRUE(WaitForRequest(path)) << path;
    downloader->Stop();
    EXPECT_TRUE(owner_->Calls().empty()) << path;
    service_->ClearRequests();
  }
}
#endif

// The slideshow's end while a photo streams in: the worker ends, no callback
// comes, and neither the photo nor its partial file stays in the image folder.
TEST_F(WorkerTest, StopWhileAPhotoStreamsInRemovesThePartialFile) {
  test_support::WriteFile(dir_ / "service" / "big", std::string(8 << 20, 'b'));
  const std::string path = "/fault/slow-1000000/photos/big";  // eight seconds of body
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(downloader_->AddJob(Photo(path, "big")));
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // Polls the folder instead of the request list, because a request can be seen before the partial
  // file is created.
  while (std::filesystem::is_empty(dir_ / "images") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Without this check a download that never began would also leave the folder empty and let the
  // test pass.
  ASSERT_FALSE(std::filesystem::is_empty(dir_ / "images"));  // the partial file
  downloader_->Stop();
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "images"));
  EXPECT_TRUE(owner_->Calls().empty());
}

// Partial files that a killed program left behind go when the next worker starts;
// one that a running download may still be writing stays.
TEST_F(WorkerTest, TheWorkerRemovesStalePartialFilesWhenItStarts) {
  const auto images = dir_ / "images";
  // One stale partial file, one fresh one, and two old files that must survive: a plain photo and
  // a name that only resembles the partial pattern.
  for (const char* name : {".part-1-1", ".part-2-2", "photo", ".partial"}) {
    test_support::WriteFile(images / name, "x");
  }
  // Taken from the file clock, the one last_write_time expects. ".part-2-2" keeps its time of a
  // moment ago, so age alone separates it from ".part-1-1".
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(6);
  for (const char* name : {".part-1-1", "photo", ".partial"}) {
    std::filesystem::last_write_time(images / name, old);
  }
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(downloader_->AddJob(Photo("/photos/1_M.jpg", "1")));
  ASSERT_TRUE(owner_->WaitForCalls(1));  // the clean-up comes before the first job
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(images)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{".part-2-2", "photo", ".partial", "1"}));
}

TEST_F(WorkerTest, StopTwiceOrBeforeStartDoesNothing) {
  downloader_->Stop();
  // A stop before any start must not keep a later start from working.
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  downloader_->Stop();
  downloader_->Stop();
}

TEST_F(WorkerTest, JobsAfterTheStopWaitUntilDestruction) {
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  downloader_->Stop();
  const auto late = std::make_shared<int>(1);
  EXPECT_TRUE(downloader_->AddJob(Photo("/photos/1_M.jpg", "1", late)));
  EXPECT_EQ(late.use_count(), 2);
  // That no request comes cannot be waited for, so a worker wrongly still running gets a short
  // time to send one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Requested("/photos/1_M.jpg"));
  downloader_.reset();
  // Destroying the downloader destroys the waiting job with its subject, which takes the count
  // from 2 back to 1.
  EXPECT_EQ(late.use_count(), 1);
  EXPECT_TRUE(owner_->Calls().empty());
}

TEST_F(WorkerTest, DestructionStopsARunningWorker) {
  // Under Wine the destruction waits for the call in progress to reach its idle
  // time-out (WinINet there does not end it when another thread closes its
  // handle): 5 s here instead of 30, still far beyond the moment of destruction.
  downloader_->SetTimeouts(platform::HttpTimeouts{}.Scaled(1.0 / 6));
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  ASSERT_TRUE(downloader_->AddJob(Photo("/fault/hang/photos/1_M.jpg")));
  ASSERT_TRUE(WaitForRequest("/fault/hang/photos/1_M.jpg"));
  downloader_.reset();
  EXPECT_TRUE(owner_->Calls().empty());
}

TEST_F(WorkerTest, AnExceptionInACallbackIsReportedAndTheWorkerGoesOn) {
  int thrown = 0;
  owner_->onFailed = [&] {
    // The first failure finds thrown at 0, makes it 1 and throws the number 5; the second makes it
    // 2 and throws the runtime_error. The third photo exists, so this hook does not run for it.
    if (thrown++ == 0) throw std::uint32_t{5};
    if (thrown == 2) throw std::runtime_error("boom");
  };
  ASSERT_TRUE(downloader_->Start(owner_.get(), false));
  for (const char* path : {"/photos/a_M.jpg", "/photos/b_M.jpg", "/photos/1_M.jpg"}) {
    ASSERT_TRUE(downloader_->AddJob(Photo(path)));
  }
  // Both throwing callbacks skip Finish, so the one call counted here is the third job's: by then
  // both exceptions are behind the worker.
  ASSERT_TRUE(owner_->WaitForCalls(1));
  ASSERT_TRUE(WaitForRequest("/photos/1_M.jpg"));
  downloader_->Stop();
  const auto lines = test_log::ReportTexts(log_, "CDownloader::ThreadFunc");
  // A thrown 32-bit number is reported with its value in hexadecimal; the runtime_error gets the
  // general text, without its "boom".
  EXPECT_EQ(lines, (std::vector<std::string>{"Failed with code = 0x5", "Unknown error"}));
}

}  // namespace
