#pragma once
// The photo catalogue's owner: the default, current and previous lists, their
// list files in the image folder, and the download worker that refreshes them.
//
// Locks: currentLock guards currentList and everything in it, previousLock
// guards previousList; when both are held, currentLock is taken first. The
// downloader's queue lock nests inside currentLock. defaultList is the main
// thread's alone.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "catalogue/collection.h"
#include "catalogue/image_cache.h"
#include "catalogue/photo_source.h"
#include "network/downloader.h"
#include "platform/event.h"
#include "platform/file_lock.h"
#include "platform/text.h"

struct SaverSettings;

// Photos kept ready (cached or on their way) ahead of the one on screen.
inline constexpr int kLookAhead = 5;
// Most photo downloads handed to the worker per refresh.
inline constexpr int kDownloadBatch = 10;
// Completed photo downloads, over all list checks of a process, that end a check.
inline constexpr int kCheckCountdownStart = 5;

// How the last feed download that ended went, as the slideshow reads it.
enum class FeedOutcome {
  none,     // no feed download ended since the last look
  arrived,  // the feed came (whether or not it gave a new list)
  failed,   // no feed came: no connection, an error status, a time-out
};

class CPhotoStorage final : public CDownloader::Owner, private SourceFetcher {
 public:
  CPhotoStorage();
  // Stops the worker first, so no callback runs while the lists go away.
  ~CPhotoStorage();
  CPhotoStorage(const CPhotoStorage&) = delete;
  CPhotoStorage& operator=(const CPhotoStorage&) = delete;

  // Main thread, once. Folders end in the separator; settings must outlive the
  // storage; imageFolder is the folder of the source's CacheFolder (any folder for a
  // source that reads its photos in place). Makes the source of the settings unless
  // SetSource gave one. Starts the worker, opens "previous.xml", "default.xml" and
  // "current.xml" (when that is missing, finishes the rotation a kill cut short),
  // and queues the feed when autodownload is on. Always true; a
  // worker that cannot start leaves every list empty (and ends a check at once).
  bool Initialize(const platform::WString& imageFolder, const platform::WString& defaultFolder,
                  const SaverSettings* settings, bool checkMode);

  // Fills a fresh collection from a stored list file; false (logging only
  // exceptions) for a file that is missing, empty, malformed or has no "name".
  // beside is the other list kept with it, whose names its photos were given beside.
  [[nodiscard]] bool OpenCollection(const platform::WString& path, CCollection& collection,
                                    const CCollection* beside = nullptr);

  // Converts collection.feedText (the source's answer) into a list file at targetPath
  // and fills the collection; false for a feed that does not parse, a file that
  // could not be written whole, or no usable photo. Worker thread, currentLock held.
  [[nodiscard]] bool BuildFromFeed(CCollection& collection, const platform::WString& targetPath);
  // The same for a list the source fetched itself (Immich): written in the same
  // format, with the photos' credits.
  [[nodiscard]] bool BuildFromList(CCollection& collection, const SourceList& fetched,
                                   const platform::WString& targetPath);

  // The next photo to show with a reference for the caller, or null; fromDefault
  // when it belongs to the default list (its file lies in the default folder).
  // Main thread; also runs the download refresh when autodownload is on.
  void GetNextImage(CItemPtr& item, bool& fromDefault);

  // Main thread, once the storage is initialised: asks the worker for the selected
  // feed again, as Initialize does; it goes through the same list job, rotation and
  // look-ahead. The list job drops the photo jobs still waiting.
  void RequestFeed();
  // Main thread: how the last feed download that ended since the previous call went;
  // none when none ended.
  [[nodiscard]] FeedOutcome TakeFeedOutcome();

  // Main thread: a photo that GetNextImage gave and that cannot be shown (its file
  // does not decode). It no longer counts as ready in its list, so later walks pass
  // it by, and a cached file (never one of the default list) is removed, so a later
  // list fetches the photo again.
  void SetAside(CItem& item, bool fromDefault);

  // Worker thread: a list job ended (empty feedText on failure); job.subject holds
  // the CCollectionPtr of the list being built.
  void OnListDownloaded(DownloadJob& job, std::string feedText) override;
  // Worker thread: a list job of a source that makes its own requests (or walks
  // folders); job.subject holds the CCollectionPtr of the list being built.
  void OnListJob(DownloadJob& job) override;
  // Worker thread: a photo arrived; job.subject holds its CItemPtr, whose location
  // becomes the cache file name.
  void OnPhotoDownloaded(DownloadJob& job) override;
  // Worker thread: a photo download failed.
  void OnDownloadFailed() override;
  platform::WString ImageFolder() override;
  // Worker thread: seeds its generator, which draws the start photo of a new list.
  void OnWorkerStarted() override;

  // currentLock held: enters the photo at position in currentList's pending map
  // and hands it to the worker, unless it has no cache name or is pending already.
  void QueueImageDownload(CItem* item, CCollection::Position position);

  // Check mode: signalled once the check has ended; null outside check mode.
  [[nodiscard]] platform::Event* CheckEvent();
  // Check mode: the feed yielded photos. Read only after CheckEvent is signalled.
  [[nodiscard]] bool CheckResult() const;
  // Check mode: a server answered the feed request, whatever it answered (false
  // when none could be reached or none answered in time).
  [[nodiscard]] bool FeedAnswered() const;
  // Check mode: why the source's list gave no photo (problem none when it gave
  // some, or before the list came). Read only after CheckEvent is signalled.
  [[nodiscard]] SourceOutcome CheckProblem() const;

  // The worker, for the slideshow to stop when it closes.
  [[nodiscard]] CDownloader& Downloader();
  // Stops the worker: no callback runs after the call. Main thread.
  void StopWorker();

  // The file of a photo that GetNextImage gave: in the default folder, the image
  // folder, or (for a source that reads photos in place) where the photo is.
  // location is the item's location.
  [[nodiscard]] platform::WString PhotoPath(const platform::WString& location, bool fromDefault) const;
  // True when the source reads its photos where they are (folders): it lists them
  // whether or not autodownload is on.
  [[nodiscard]] bool ReadsInPlace() const;
  // The source's kind; the photo service before Initialize.
  [[nodiscard]] SourceKind Source() const;

  // The largest monitor's size in pixels, for a source that offers photos in several
  // sizes; main thread, before Initialize (none told: 0 x 0).
  void SetLargestMonitor(std::int32_t width, std::int32_t height);

  // Replaces the draws of the start photo (tests); call before Initialize.
  void SetRandomSource(RandomSource random);
  // Replaces the source the settings would choose (tests); call before Initialize.
  void SetSource(std::unique_ptr<PhotoSource> source);

 private:
  // Worker thread, no lock held: a list that came (arrived; false when the feed
  // failed) is written to "current_new.xml" and rotated in as the current list, and
  // its first photos are queued. feedText is the answer to the source's list request,
  // or fetched the list the source fetched itself.
  void StoreList(const CCollectionPtr& list, bool arrived, std::string feedText, const SourceList* fetched);
  // Worker thread: the list job of a source whose photos are downloaded and cached
  // but that makes its own requests (Immich): fetched, then stored as a feed is.
  void FetchAndStoreList(const CCollectionPtr& list);
  // The source that names a list's cached photos, null for the photo service's names.
  [[nodiscard]] const PhotoSource* NamerOf(const CCollection& collection) const;
  // currentLock held: hands up to kDownloadBatch photos of currentList to the worker.
  void QueueNextDownloads();
  // currentLock held, no "current.xml": takes the list of "current_new.xml" when
  // it holds photos, else that of "previous.xml", renamed to "current.xml".
  void RecoverCurrentList();
  // What tells one version of a list file from another: another process may have
  // replaced it since this one read it.
  struct ListStamp {
    bool exists = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    bool operator==(const ListStamp& other) const;
  };
  static ListStamp StampOf(const platform::WString& path);
  // The lock the processes sharing the image folder take around every change of
  // its list files and photos; held() is false when it could not be had in time
  // (or, on the worker, when it is being stopped). Taken before currentLock.
  platform::FileLock LockCache(bool onWorker);
  // currentLock and the cache lock held, the lists just read: removes every cached
  // photo among `present` (the folder's names) that no list names (nor the default
  // list kept in the folder), so photos that kills stranded do not pile up.
  void RemoveUnlistedPhotos(const FolderListing& present);
  // currentLock and the cache lock held: currentList and previousList from the files.
  void ReloadStoredLists();
  // Main thread, after the default list is read: when that list lives in the image
  // folder (under any spelling of its path), the names of its photos go into
  // protectedNames_, which no clean-up and no SetAside deletes.
  void ProtectDefaultPhotos();
  // Check mode: ends the check (checkResult already set) and stops the worker.
  void EndCheck();
  // The cache names a list being built has given (FoldNameCase), with the URL of
  // the photo each went to; filled only where names ignore letter case.
  using ListNames = std::map<platform::WString, std::string>;
  // Adds the names the photos of list have (none for a null list).
  static void ClaimNames(const CCollection* list, ListNames& names);
  // True when names gives name (in any letter case) to a URL other than url.
  static bool HeldForAnotherUrl(const ListNames& names, const platform::WString& name, const std::string& url);
  // The cache name of a photo of a list being built whose files lie in folder: the
  // source's own name, or the photo service's name of its URL, or (distinct set)
  // DistinctCacheFileName of the URL when the list file stored that name for it or,
  // where names ignore letter case, when names already gives it to another URL.
  // Claims the name in names.
  [[nodiscard]] platform::WString ChooseCacheName(const std::string& url, const platform::WString& folder,
                                                  ListNames& names, std::string_view stored, bool& distinct) const;
  // A photo of a list being built, under the name ChooseCacheName gave: cached
  // (ready, named) when its file is in folder, unless leaving (the names of a list
  // about to go) gives that file to another URL; it keeps the URL and the author's
  // login for the credits of a saved photo.
  CItem* MakeItem(const std::string& url, const std::string& login, bool adult, const platform::WString& folder,
                  const platform::WString& name, bool distinct, const ListNames* leaving = nullptr);

  // SourceFetcher, for the source's list fetch on the worker.
  [[nodiscard]] int Fetch(const SourceRequest& request, std::string& body) override;
  [[nodiscard]] bool Stopping() const override;
  void Found(SourcePhoto photo) override;
  // A photo read in place as an item of a list: ready, its location the file's path.
  [[nodiscard]] CItem* MakeInPlaceItem(SourcePhoto photo) const;
  // currentLock held: the list of a walk that ended becomes the current list, its
  // shown photos last and the others shuffled; an empty one leaves the lists alone.
  void TakeWalkedList(const CCollectionPtr& list);
  // Reorders the items after position first at random, then those before it, and
  // starts the list at its beginning.
  void ShuffleFrom(CCollection& list, CCollection::Position first);

  CCollectionPtr defaultList_;
  CCollectionPtr currentList_;
  CCollectionPtr previousList_;
  std::mutex currentLock_;
  std::mutex previousLock_;
  platform::WString imageFolder_;
  platform::WString defaultFolder_;
  CDownloader downloader_;
  const SaverSettings* settings_ = nullptr;
  std::set<platform::WString> startNames_;
  // Set by Initialize, then only read.
  std::set<platform::WString> protectedNames_;
  // While stored lists are read under the cache lock: the names in the image
  // folder, which tell a cached photo without a look at the disk per photo.
  const FolderListing* present_ = nullptr;
  bool checkMode_ = false;
  std::atomic<bool> checkResult_{false};
  std::atomic<bool> feedAnswered_{false};
  SourceOutcome checkProblem_;  // check mode: set on the worker before the check's event
  std::atomic<FeedOutcome> feedOutcome_{FeedOutcome::none};
  std::optional<platform::Event> checkEvent_;
  // "current.xml" as this process last read or wrote it; guarded by the cache lock.
  ListStamp currentStamp_;
  RandomSource random_ = ThreadRandom;
  std::unique_ptr<PhotoSource> source_;
  std::int32_t largestWidth_ = 0;
  std::int32_t largestHeight_ = 0;
  // The list a walk is filling, under currentLock; it is also currentList_ when it
  // is the run's first walk (its photos show as they are found).
  CCollectionPtr walking_;
  bool walkShowsAtOnce_ = false;
  // Paths of photos read in place that did not decode: skipped for the run.
  std::set<platform::WString> setAsidePaths_;  // under currentLock
};

namespace photo_storage_testing {
// The process-wide countdown of completed photo downloads that ends a list check;
// tests that run several checks in one process set it.
void SetCheckCountdown(int value);
[[nodiscard]] int CheckCountdown();
}  // namespace photo_storage_testing
