#include "catalogue/photo_storage.h"

#include <any>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

#include "catalogue/image_cache.h"
#include "diagnostics/component_report.h"
#include "diagnostics/report.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "settings/saver_settings.h"
#include "sources/photo_sources.h"
#include "xml/xml_node.h"

namespace {

constexpr char kOpenCollection[] = "CPhotoStorage::OpenCollection";

constexpr char16_t kPreviousFile[] = u"previous.xml";
constexpr char16_t kDefaultFile[] = u"default.xml";
constexpr char16_t kCurrentFile[] = u"current.xml";
constexpr char16_t kCurrentNewFile[] = u"current_new.xml";
// The attribute of a stored photo whose cache name is not the one its URL gives
// (a name chosen apart where names ignore letter case); readers that do not know
// it take the URL's name as before.
constexpr char kFileAttribute[] = "file";
// The advisory lock the processes sharing the image folder take around every
// change of the list files and the cached photos.
constexpr char16_t kLockFile[] = u".lock";

// A start waits this long for another process's change of the cache (a few
// milliseconds normally), then reads the lists as they are.
constexpr std::chrono::milliseconds kStartLockPatience{2000};
// The worker waits this long, or until it is stopped, before it changes the cache
// without the lock (a holder that is stopped or hung).
constexpr std::chrono::milliseconds kWorkerLockPatience{30000};

// Counts photo completions over every list check of the process; never reset.
std::atomic<int> checkCountdown{kCheckCountdownStart};

bool NameIs(const std::string& name, const char16_t* expected) {
  return platform::EqualsIgnoreCase(platform::WidenAscii(name), expected);
}

// An attribute's value, empty when the element has none.
std::string Attribute(const XmlNode& node, const char* name) {
  auto found = node.attributes.find(name);
  return found == node.attributes.end() ? std::string() : found->second;
}

// The date of a list's "date" attribute (ISO 8601, "2026-02-02T08:00:00Z") as the
// number YYYYMMDD; 0 for an empty or malformed one.
std::uint32_t ListDate(std::string_view date) {
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (i >= date.size() || date[i] != '-') return 0;
      continue;
    }
    if (i >= date.size() || date[i] < '0' || date[i] > '9') return 0;
    number = number * 10 + static_cast<std::uint32_t>(date[i] - '0');
  }
  const std::uint32_t month = number / 100 % 100, day = number % 100;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? number : 0;
}

// Rename and delete failures of the list rotation are ignored.
void RemoveQuietly(const platform::WString& path) {
  std::error_code ignored;
  std::filesystem::remove(platform::NativePath(path), ignored);
}

void RenameQuietly(const platform::WString& from, const platform::WString& to) {
  std::error_code ignored;
  std::filesystem::rename(platform::NativePath(from), platform::NativePath(to), ignored);
}

// A link where the storage expects one of its own files is removed (never its
// target), with one line in the log, so nothing it writes follows the link.
void RemoveLinkInPlaceOf(const platform::WString& path) {
  if (!platform::RemoveLink(path)) return;
  APP_REPORT(kLogError, "CPhotoStorage", "Removed a link in place of " << platform::NarrowForLog(path));
}

}  // namespace

bool CPhotoStorage::ListStamp::operator==(const ListStamp& other) const {
  return exists == other.exists && time == other.time && size == other.size;
}

CPhotoStorage::ListStamp CPhotoStorage::StampOf(const platform::WString& path) {
  ListStamp stamp;
  std::error_code error;
  const std::filesystem::path native = platform::NativePath(path);
  stamp.time = std::filesystem::last_write_time(native, error);
  if (error) return stamp;
  stamp.size = std::filesystem::file_size(native, error);
  stamp.exists = !error;
  return stamp;
}

platform::FileLock CPhotoStorage::LockCache(bool onWorker) {
  RemoveLinkInPlaceOf(imageFolder_ + kLockFile);
  if (onWorker) {
    return platform::FileLock::Acquire(imageFolder_ + kLockFile, kWorkerLockPatience,
                                       [this] { return downloader_.StopRequested(); });
  }
  return platform::FileLock::Acquire(imageFolder_ + kLockFile, kStartLockPatience);
}

void CPhotoStorage::RemoveUnlistedPhotos(const FolderListing& present) {
  // Marks the entries a list names, without a set of names as large as the lists.
  std::vector<bool> named(present.size());
  const auto mark = [&](const platform::WString& name) {
    const std::size_t index = present.Find(name);
    if (index != present.size()) named[index] = true;
  };
  for (const platform::WString& name : protectedNames_) mark(name);
  const auto markList = [&](const CCollection* list) {
    if (list == nullptr) return;
    for (std::uint32_t i = 0; i < list->items.size(); ++i) mark(list->items.CacheName(i));
  };
  markList(currentList_.get());
  {
    std::lock_guard<std::mutex> guard(previousLock_);
    markList(previousList_.get());
  }
  int removed = 0;
  for (std::size_t i = 0; i < present.size(); ++i) {
    // The lists, the lock and partial files are the storage's own, not photos.
    if (named[i] || !IsCacheFileName(present.Name(i))) continue;
    std::error_code error;
    if (std::filesystem::remove(platform::NativePath(imageFolder_ + platform::WString(present.Name(i))), error)) {
      ++removed;
    }
  }
  if (removed != 0) {
    APP_REPORT(kLogInfo, "CPhotoStorage::Initialize", "Removed " << removed << " cached photos named by no list");
  }
}

void CPhotoStorage::ReloadStoredLists() {
  // One read of the folder instead of a look per photo of the lists.
  const FolderListing present(imageFolder_);
  present_ = &present;
  std::lock_guard<std::mutex> guard(previousLock_);
  CCollectionPtr previous = new CCollection(0);
  previousList_ = OpenCollection(imageFolder_ + kPreviousFile, *previous) ? previous : nullptr;
  // The current list's names were given beside the previous list's.
  CCollectionPtr current = new CCollection(0);
  currentList_ = OpenCollection(imageFolder_ + kCurrentFile, *current, previousList_.get()) ? current : nullptr;
  present_ = nullptr;
}

namespace photo_storage_testing {
void SetCheckCountdown(int value) { checkCountdown = value; }
int CheckCountdown() { return checkCountdown; }
}  // namespace photo_storage_testing

CPhotoStorage::CPhotoStorage() = default;

CPhotoStorage::~CPhotoStorage() {
  downloader_.Stop();
  startNames_.clear();
}

bool CPhotoStorage::Initialize(const platform::WString& imageFolder,
                               const platform::WString& defaultFolder,
                               const SaverSettings* settings, bool checkMode) {
  imageFolder_ = imageFolder;
  defaultFolder_ = defaultFolder;
  settings_ = settings;
  if (!source_) source_ = MakePhotoSource(*settings_);
  source_->SetLargestMonitor(largestWidth_, largestHeight_);
  checkMode_ = checkMode;
  checkResult_ = false;
  if (checkMode_) checkEvent_.emplace();
  if (!downloader_.Start(this, settings_->autoproxy)) {
    // Nothing will ever arrive; a check waiting on its event ends now, without result.
    if (checkMode_) checkEvent_->Set();
    return true;
  }
  SeedThreadRandom(static_cast<std::uint32_t>(std::time(nullptr)));
  {
    CCollectionPtr list = new CCollection(0);
    if (OpenCollection(defaultFolder_ + kDefaultFile, *list)) defaultList_ = list;
  }
  ProtectDefaultPhotos();
  if (ReadsInPlace()) {
    // Nothing is stored: the folders are walked at once, whatever autodownload says.
    RequestFeed();
    return true;
  }
  {
    // Other processes on the same image folder may be changing the lists.
    const platform::FileLock cache = LockCache(false);
    // One read of the folder instead of a look per photo of the lists.
    const FolderListing present(imageFolder_);
    present_ = &present;
    {
      CCollectionPtr list = new CCollection(0);
      std::lock_guard<std::mutex> guard(previousLock_);
      if (OpenCollection(imageFolder_ + kPreviousFile, *list)) previousList_ = list;
    }
    CCollectionPtr list = new CCollection(0);
    std::lock_guard<std::mutex> guard(currentLock_);
    if (OpenCollection(imageFolder_ + kCurrentFile, *list, previousList_.get())) {
      currentList_ = list;
    } else if (cache.held() && !platform::FileExists(imageFolder_ + kCurrentFile)) {
      // Without the lock another process is at work and finishes the rotation itself.
      RecoverCurrentList();
    }
    present_ = nullptr;
    currentStamp_ = StampOf(imageFolder_ + kCurrentFile);
    // A process killed in the middle of a rotation, or one whose download landed
    // after other processes had rotated its list out, leaves photos no list names.
    // A folder without lists is no cache yet: nothing in it is the storage's.
    if (cache.held() && (currentList_ || previousList_)) RemoveUnlistedPhotos(present);
  }
  if (settings_->autodownload) {
    RequestFeed();
  } else if (checkMode_) {
    // No feed is fetched, so no callback would ever end the check.
    EndCheck();
  }
  return true;
}

void CPhotoStorage::ProtectDefaultPhotos() {
  protectedNames_.clear();
  if (!defaultList_) return;
  const std::filesystem::path defaults = platform::NativePath(defaultFolder_).lexically_normal();
  const std::filesystem::path images = platform::NativePath(imageFolder_).lexically_normal();
  std::error_code error;
  if (defaults != images && !std::filesystem::equivalent(defaults, images, error)) return;
  const CCollection::Items& items = defaultList_->items;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    protectedNames_.insert(items.Location(i));
    protectedNames_.insert(CacheFileName(platform::Utf8ToWide(items.Url(i))));
  }
}

void CPhotoStorage::RequestFeed() {
  CCollectionPtr feed = new CCollection(source_->ListKind());
  // A source without a single request fetches its list itself, in OnListJob.
  feed->location = source_->ListRequest().url;
  downloader_.AddJob(DownloadJob{true, feed->location, {}, feed});
}

FeedOutcome CPhotoStorage::TakeFeedOutcome() { return feedOutcome_.exchange(FeedOutcome::none); }

void CPhotoStorage::RecoverCurrentList() {
  // A rotation cut short between its renames leaves the newest list under
  // "current_new.xml" (written whole before any rename), or only "previous.xml".
  // Finish the rotation so the next one keeps the photos of both lists.
  std::lock_guard<std::mutex> guard(previousLock_);
  CCollectionPtr list = new CCollection(0);
  if (OpenCollection(imageFolder_ + kCurrentNewFile, *list, previousList_.get()) && !list->items.empty()) {
    RenameQuietly(imageFolder_ + kCurrentNewFile, imageFolder_ + kCurrentFile);
    currentList_ = list;
    return;
  }
  if (!previousList_) return;
  RenameQuietly(imageFolder_ + kPreviousFile, imageFolder_ + kCurrentFile);
  currentList_ = previousList_;
  previousList_ = nullptr;
}

void CPhotoStorage::ClaimNames(const CCollection* list, ListNames& names) {
  if (list == nullptr || !platform::FileNamesIgnoreCase()) return;
  for (std::uint32_t i = 0; i < list->items.size(); ++i) {
    const platform::WString name = list->items.CacheName(i);
    if (!name.empty()) names.emplace(FoldNameCase(name), list->items.Url(i));
  }
}

platform::WString CPhotoStorage::ChooseCacheName(const std::string& url, const platform::WString& folder,
                                                 ListNames& names, std::string_view stored, bool& distinct) const {
  const platform::WString wideUrl = platform::Utf8ToWide(url);
  distinct = false;
  // The photo service's names (also those of a default list), else the source's own.
  if (folder == imageFolder_ && source_->Kind() != SourceKind::service) return source_->CacheName(url);
  platform::WString name = CacheFileName(wideUrl);
  if (name.empty()) return name;
  if (!stored.empty()) {
    // The list file keeps a name chosen apart: the files were named when the list
    // was stored, beside lists that may be gone now.
    platform::WString apart = DistinctCacheFileName(wideUrl);
    if (platform::Utf8ToWide(stored) == apart) {
      distinct = true;
      return apart;
    }
  }
  if (!platform::FileNamesIgnoreCase()) return name;
  // The first photo of a name keeps it, in this list or the other kept one;
  // another URL whose name differs from it in letter case only would share its file.
  const auto [taken, inserted] = names.emplace(FoldNameCase(name), url);
  if (inserted || taken->second == url) return name;
  distinct = true;
  return DistinctCacheFileName(wideUrl);
}

bool CPhotoStorage::HeldForAnotherUrl(const ListNames& names, const platform::WString& name, const std::string& url) {
  const auto held = names.find(FoldNameCase(name));
  return held != names.end() && held->second != url;
}

CItem* CPhotoStorage::MakeItem(const std::string& url, const std::string& login, bool adult,
                               const platform::WString& folder, const platform::WString& name, bool distinct,
                               const ListNames* leaving) {
  bool foreignFile = false;
  const bool serviceNames = folder != imageFolder_ || source_->Kind() == SourceKind::service;
  if (leaving != nullptr && serviceNames && !distinct && !name.empty()) {
    // A file of the list on its way out, under this name in another letter case,
    // holds another photo: it goes with that list and is not this one's.
    foreignFile = HeldForAnotherUrl(*leaving, name, url);
  }
  CItem* item = nullptr;
  const bool cached = !name.empty() && !foreignFile &&
                      (present_ != nullptr && folder == imageFolder_ ? present_->Find(name) != present_->size()
                                                                     : platform::FileExists(folder + name));
  if (cached) {
    item = new CItem(name, adult);
    item->ready = true;
  } else {
    item = new CItem(platform::Utf8ToWide(url), adult);
    item->distinctName = distinct;
  }
  item->url = url;
  item->login = login;
  return item;
}

bool CPhotoStorage::OpenCollection(const platform::WString& path, CCollection& collection,
                                  const CCollection* beside) {
  try {
    // The list is read as it streams in, one <image> at a time, so a list of any
    // length holds no tree; the root's name comes before its first child.
    XmlNode document;
    std::string name;
    bool named = false;
    const platform::WString* folder = nullptr;
    collection.readyCount = 0;
    ListNames names;
    ClaimNames(beside, names);
    const std::int32_t kindBefore = collection.kind;
    const PhotoSource* namerBefore = collection.namer;
    const auto takeName = [&] {
      if (named) return;
      named = true;
      name = Attribute(document, "name");
      if (name.empty()) return;
      collection.kind = source_->KindOfListName(name);
      collection.namer = NamerOf(collection);
      folder = collection.kind == 0 ? &defaultFolder_ : &imageFolder_;
    };
    const XmlNode::ChildSink sink = [&](XmlNode& child) {
      takeName();
      if (folder == nullptr || !NameIs(child.name, u"image")) return;
      const bool adult = Attribute(child, "adult") == "1";
      if (adult && !settings_->showadult) return;
      const std::string url = Attribute(child, "url");
      bool distinct = false;
      const platform::WString cacheName =
          ChooseCacheName(url, *folder, names, Attribute(child, kFileAttribute), distinct);
      CItem* item = MakeItem(url, Attribute(child, "login"), adult, *folder, cacheName, distinct);
      item->dateTaken = ListDate(Attribute(child, "date"));
      item->description = Attribute(child, "description");
      collection.Append(item);
    };
    try {
      std::ifstream in(platform::NativePath(path), std::ios::binary);
      if (in.is_open()) document.parse(in, sink);
    } catch (...) {
      // A list refused part-way (cut short, not well-formed) gives no photo at all.
      collection.items.clear();
      collection.readyCount = 0;
      collection.kind = kindBefore;
      collection.namer = namerBefore;
      throw;
    }
    takeName();
    if (name.empty()) return false;
    collection.PickStart(startNames_, random_);
    return true;
  }
  // Parser errors are standard exceptions and so report as "Unknown error".
  APP_CATCH_COMPONENT_REPORT(kOpenCollection, "", "Unknown error")
  return false;
}

bool CPhotoStorage::BuildFromFeed(CCollection& collection, const platform::WString& targetPath) {
  try {
    SourceList fetched;
    const SourceOutcome read = source_->ReadList(collection.feedText, collection.kind, fetched);
    if (checkMode_) checkProblem_ = read;
    if (read.problem != SourceProblem::none) return false;
    return BuildFromList(collection, fetched, targetPath);
  } catch (...) {
    return false;
  }
}

const PhotoSource* CPhotoStorage::NamerOf(const CCollection& collection) const {
  // A default list (kind 0) and the photo service's lists have the service's names.
  return collection.kind == 0 || source_->Kind() == SourceKind::service ? nullptr : source_.get();
}

bool CPhotoStorage::BuildFromList(CCollection& collection, const SourceList& fetched,
                                  const platform::WString& targetPath) {
  try {
    collection.namer = NamerOf(collection);
    XmlNode out;
    out.code_page = XmlNode::kCodePageUtf8;
    out.add_declaration();
    out.name = "collection";
    if (!fetched.name.empty()) out.attribute("name") = fetched.name;
    collection.readyCount = 0;
    // The current list stays beside this one as the previous list; the previous
    // list goes once this one is stored.
    ListNames names;
    ClaimNames(currentList_.get(), names);
    ListNames leaving;
    {
      std::lock_guard<std::mutex> guard(previousLock_);
      ClaimNames(previousList_.get(), leaving);
    }
    for (const SourcePhoto& photo : fetched.photos) {
      XmlNode& image = out.add_child("image");
      image.attribute("url") = photo.url;
      image.attribute("login") = photo.author;
      image.attribute("id") = photo.id;
      if (!photo.description.empty()) image.attribute("description") = photo.description;
      if (!photo.date.empty()) image.attribute("date") = photo.date;
      // Every photo takes its name, one not shown too, so the names do not hang on
      // the adult setting; a name chosen apart is kept in the file, since the list
      // it was chosen beside goes before this one.
      bool distinct = false;
      const platform::WString cacheName = ChooseCacheName(photo.url, imageFolder_, names, {}, distinct);
      if (distinct) image.attribute(kFileAttribute) = platform::WideToUtf8(cacheName);
      if (!photo.adult || settings_->showadult) {
        CItem* item =
            MakeItem(photo.url, photo.author, photo.adult, imageFolder_, cacheName, distinct, &leaving);
        item->dateTaken = ListDate(photo.date);
        item->description = photo.description;
        collection.Append(item);
      }
      if (photo.adult) image.attribute("adult").assign(1, '1');
    }
    {
      std::ostringstream text;
      out.write(text, 1);
      const std::string bytes = std::move(text).str();
      RemoveLinkInPlaceOf(targetPath);
      // A short or missing file must not replace the current list.
      if (!platform::WriteFileAtomically(
              targetPath, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) {
        return false;
      }
    }
    if (collection.items.empty()) return false;
    collection.PickStart(startNames_, random_);
    return true;
  } catch (...) {
    return false;
  }
}

void CPhotoStorage::OnListDownloaded(DownloadJob& job, std::string feedText) {
  const CCollectionPtr list = std::any_cast<CCollectionPtr>(job.subject);
  if (job.httpStatus != 0) feedAnswered_ = true;
  const bool arrived = !feedText.empty();
  if (checkMode_ && !arrived) {
    // A server that refused the address has no feed there; no answer or a server's
    // own failure (5xx) is a server that cannot serve it now.
    const bool failing = job.httpStatus == 0 || job.httpStatus >= 500;
    checkProblem_ = {failing ? SourceProblem::unreachable : SourceProblem::notPhotoFeed,
                     "answered " + std::to_string(job.httpStatus)};
  }
  StoreList(list, arrived, std::move(feedText), nullptr);
}

void CPhotoStorage::StoreList(const CCollectionPtr& list, bool arrived, std::string feedText,
                              const SourceList* fetched) {
  // Before currentLock, so the slideshow is never kept waiting for another process.
  const platform::FileLock cache = LockCache(true);
  std::lock_guard<std::mutex> current(currentLock_);
  if (!cache.held() && downloader_.StopRequested()) return;
  if (StampOf(imageFolder_ + kCurrentFile) != currentStamp_) {
    // Another process stored a list since this one read the files: start from them.
    ReloadStoredLists();
    currentStamp_ = StampOf(imageFolder_ + kCurrentFile);
    // The same feed, stored moments ago by another process of the same user (the
    // daemon starts one per monitor): take it instead of rotating the lists twice.
    // A check stores its own list whatever runs beside it.
    if (!checkMode_ && currentList_ && currentList_->kind == list->kind) {
      if (!currentList_->HasReadyAhead(kLookAhead)) QueueNextDownloads();
      return;
    }
  }
  list->feedText = std::move(feedText);
  feedOutcome_ = arrived ? FeedOutcome::arrived : FeedOutcome::failed;
  const platform::WString newPath = imageFolder_ + kCurrentNewFile;
  const bool ok = arrived && (fetched != nullptr ? BuildFromList(*list, *fetched, newPath) : BuildFromFeed(*list, newPath));
  if (ok) {
    {
      std::lock_guard<std::mutex> previous(previousLock_);
      if (previousList_) {
        // Every name of the newer lists, cached or not: another process may have
        // fetched, or be fetching, a photo this one has not seen arrive; and every
        // photo of the oldest list, for the same reason.
        std::set<platform::WString> keep = protectedNames_;
        ListNames leaving;
        ClaimNames(previousList_.get(), leaving);
        for (std::uint32_t i = 0; i < list->items.size(); ++i) {
          platform::WString name = list->items.CacheName(i);
          if (name.empty()) continue;
          // The oldest list's other photo under this name (MakeItem's foreign file):
          // the file is that photo's, never this one's, and goes with its list.
          if (!list->items.Ready(i) && list->namer == nullptr && HeldForAnotherUrl(leaving, name, list->items.Url(i))) {
            continue;
          }
          keep.insert(std::move(name));
        }
        if (currentList_) currentList_->CollectNames(keep);
        previousList_->DeleteUnusedFiles(imageFolder_, keep);
      }
      RemoveQuietly(imageFolder_ + kPreviousFile);
      RenameQuietly(imageFolder_ + kCurrentFile, imageFolder_ + kPreviousFile);
      previousList_ = currentList_;
    }
    RenameQuietly(imageFolder_ + kCurrentNewFile, imageFolder_ + kCurrentFile);
    currentStamp_ = StampOf(imageFolder_ + kCurrentFile);
    std::string().swap(list->feedText);
    currentList_ = list;
    if (currentList_->HasReadyAhead(kLookAhead)) {
      if (checkMode_) {
        checkResult_ = true;
        EndCheck();
      }
    } else {
      QueueNextDownloads();
      // Photos that cannot be downloaded (no cache name) would leave the check waiting.
      if (checkMode_ && downloader_.IsQueueEmpty()) EndCheck();
    }
  } else if (checkMode_) {
    EndCheck();
  }
}

void CPhotoStorage::OnListJob(DownloadJob& job) {
  const CCollectionPtr list = std::any_cast<CCollectionPtr>(job.subject);
  if (!ReadsInPlace()) {
    FetchAndStoreList(list);
    return;
  }
  {
    std::lock_guard<std::mutex> current(currentLock_);
    walking_ = list;
    // The run's first walk shows its photos as they are found; a later one
    // replaces the list on screen only once it is complete.
    walkShowsAtOnce_ = !currentList_ || currentList_->readyCount == 0;
    if (walkShowsAtOnce_) currentList_ = list;
  }
  SourceList rest;
  const SourceOutcome outcome = source_->FetchList(*this, rest);
  if (downloader_.StopRequested()) return;
  std::lock_guard<std::mutex> current(currentLock_);
  for (SourcePhoto& photo : rest.photos) {
    if (CItem* item = MakeInPlaceItem(std::move(photo))) list->Append(item);
  }
  walking_ = nullptr;
  const bool listed = outcome.problem == SourceProblem::none && list->readyCount > 0;
  if (!listed) {
    APP_REPORT(kLogError, "CPhotoStorage::OnListJob", "No photos listed: " << outcome.detail);
  }
  feedOutcome_ = listed ? FeedOutcome::arrived : FeedOutcome::failed;
  if (listed) TakeWalkedList(list);
  if (checkMode_) {
    checkResult_ = listed;
    checkProblem_ = outcome;
    if (!listed && outcome.problem == SourceProblem::none) checkProblem_ = {SourceProblem::noPhotos, "no photo listed"};
    EndCheck();
  }
}

void CPhotoStorage::FetchAndStoreList(const CCollectionPtr& list) {
  SourceList fetched;
  const SourceOutcome outcome = source_->FetchList(*this, fetched);
  if (downloader_.StopRequested()) return;
  if (outcome.problem != SourceProblem::none) {
    APP_REPORT(kLogError, "CPhotoStorage::OnListJob", "No photos listed: " << outcome.detail);
    // No answer or the server's own failure is a failed feed, retried as the schedule
    // says; a refusal (a wrong key, a missing permission, an album gone) or an empty
    // answer came as the server meant it. Either way the stored lists stay.
    feedOutcome_ = outcome.problem == SourceProblem::unreachable ? FeedOutcome::failed : FeedOutcome::arrived;
    if (checkMode_) {
      checkProblem_ = outcome;
      EndCheck();
    }
    return;
  }
  StoreList(list, true, std::string(), &fetched);
}

int CPhotoStorage::Fetch(const SourceRequest& request, std::string& body) {
  // The source's headers and POST body go with the request; its status comes back.
  body.clear();
  std::vector<platform::HttpHeader> headers;
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  int status = 0;
  const bool ok = downloader_.DownloadFile(request.url, nullptr, &body, headers,
                                           request.method == "POST" ? request.body : std::string(), &status);
  if (ok || status != 0) feedAnswered_ = true;
  return ok ? 200 : status;
}

bool CPhotoStorage::Stopping() const { return downloader_.StopRequested(); }

CItem* CPhotoStorage::MakeInPlaceItem(SourcePhoto photo) const {
  platform::WString path = platform::Utf8ToWide(photo.url);
  if (path.empty() || setAsidePaths_.count(path) != 0) return nullptr;
  CItem* item = new CItem(std::move(path), false);
  item->ready = true;
  item->login = std::move(photo.author);
  item->url = std::move(photo.url);
  item->description = std::move(photo.description);
  item->dateTaken = ListDate(photo.date);
  return item;
}

void CPhotoStorage::Found(SourcePhoto photo) {
  std::lock_guard<std::mutex> current(currentLock_);
  if (!walking_) return;
  if (CItem* item = MakeInPlaceItem(std::move(photo))) walking_->Append(item);
}

void CPhotoStorage::ShuffleFrom(CCollection& list, CCollection::Position first) {
  list.ShuffleFrom(first, random_);
}

void CPhotoStorage::TakeWalkedList(const CCollectionPtr& list) {
  if (walkShowsAtOnce_ && currentList_ == list) {
    // What was shown while the walk went on comes last in this pass.
    ShuffleFrom(*list, list->showPos);
    return;
  }
  ShuffleFrom(*list, list->items.begin());
  currentList_ = list;
}

void CPhotoStorage::OnPhotoDownloaded(DownloadJob& job) {
  const CItemPtr item = std::any_cast<CItemPtr>(job.subject);
  // A photo counts as cached under the same lock as the clean-up that deletes photos.
  const platform::FileLock cache = LockCache(true);
  std::lock_guard<std::mutex> current(currentLock_);
  item->location = job.fileName;
  if (StampOf(imageFolder_ + kCurrentFile) != currentStamp_) {
    // Other processes stored lists while the photo was on its way: start from them.
    ReloadStoredLists();
    currentStamp_ = StampOf(imageFolder_ + kCurrentFile);
  }
  if (!platform::FileExists(imageFolder_ + job.fileName)) {
    // Another process's clean-up removed it meanwhile: a later refresh fetches it again.
    if (currentList_) currentList_->pending.erase(job.fileName);
    if (checkMode_ && downloader_.IsQueueEmpty()) EndCheck();
    return;
  }
  if (currentList_ && currentList_->MarkDownloaded(*item)) {
    if (checkMode_) {
      const bool reachedZero = checkCountdown.fetch_sub(1) == 1;
      checkResult_ = true;
      if (reachedZero || downloader_.IsQueueEmpty()) EndCheck();
    }
    return;
  }
  // Not on its way in the current list: a completion after the list changed here
  // or in another process. Where a list still names the photo it counts as cached
  // there; where none does it goes, so it is not left in the cache named by no list.
  std::set<platform::WString> named = protectedNames_;
  if (currentList_) {
    currentList_->CollectNames(named);
    currentList_->MarkCachedByName(job.fileName);
  }
  {
    std::lock_guard<std::mutex> previous(previousLock_);
    if (previousList_) previousList_->CollectNames(named);
  }
  if (named.count(job.fileName) == 0) RemoveQuietly(imageFolder_ + job.fileName);
  if (checkMode_ && downloader_.IsQueueEmpty()) EndCheck();
}

void CPhotoStorage::OnDownloadFailed() {
  if (checkMode_ && downloader_.IsQueueEmpty()) EndCheck();
}

platform::WString CPhotoStorage::ImageFolder() { return imageFolder_; }

void CPhotoStorage::OnWorkerStarted() {
  SeedThreadRandom(static_cast<std::uint32_t>(std::time(nullptr)));
}

void CPhotoStorage::QueueImageDownload(CItem* item, CCollection::Position position) {
  if (item == nullptr || item->isCollection || !currentList_) return;
  const std::string url = platform::WideToUtf8(item->location);
  const platform::WString name = currentList_->CacheNameOf(*item);
  if (name.empty() || currentList_->pending.count(name) != 0) return;
  currentList_->pending[name] = position;
  // A refusal (queue full, URL already waiting) leaves the photo counted as on its way.
  SourceRequest request = source_->PhotoRequest(url);
  DownloadJob job{false, request.url, name, CItemPtr(item)};
  for (auto& [header, value] : request.headers) job.headers.push_back({header, std::move(value)});
  downloader_.AddJob(std::move(job));
}

void CPhotoStorage::QueueNextDownloads() {
  for (int i = 0; i < kDownloadBatch; ++i) {
    CCollection::Position position;
    CItem* item = currentList_->NextToDownload(&position);
    if (item == nullptr) break;
    QueueImageDownload(item, position);
  }
}

void CPhotoStorage::EndCheck() {
  if (checkEvent_) checkEvent_->Set();
  downloader_.Stop();
}

void CPhotoStorage::GetNextImage(CItemPtr& item, bool& fromDefault) {
  item = nullptr;
  fromDefault = false;
  {
    std::lock_guard<std::mutex> guard(currentLock_);
    if (currentList_) {
      // A pass over a complete list of photos read in place ends: the next one
      // goes in a new order.
      if (ReadsInPlace() && walking_ != currentList_ && currentList_->showPos == currentList_->items.end() &&
          currentList_->readyCount > 0) {
        ShuffleFrom(*currentList_, currentList_->items.begin());
      }
      item = currentList_->NextToShow();
      if (settings_->autodownload && !currentList_->HasReadyAhead(kLookAhead)) {
        QueueNextDownloads();
      }
      if (item) return;
    }
  }
  {
    std::lock_guard<std::mutex> guard(previousLock_);
    if (previousList_ && (item = previousList_->NextToShow())) return;
  }
  if (defaultList_ && (item = defaultList_->NextToShow())) {
    fromDefault = true;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(currentLock_);
    if (currentList_ && (item = currentList_->NextToShow())) return;
  }
  {
    std::lock_guard<std::mutex> guard(previousLock_);
    if (previousList_ && (item = previousList_->NextToShow())) return;
  }
  // The default list gives that single empty answer too: with one photo it would
  // otherwise end the run on the second slide.
  if (defaultList_ && (item = defaultList_->NextToShow())) fromDefault = true;
}

void CPhotoStorage::SetAside(CItem& item, bool fromDefault) {
  const auto unready = [&item](CCollection* list) {
    if (list != nullptr) list->Unready(item);
  };
  if (fromDefault) {
    unready(defaultList_.get());
    return;
  }
  if (ReadsInPlace()) {
    // The user's own file: never removed, only passed by for the rest of the run.
    std::lock_guard<std::mutex> guard(currentLock_);
    setAsidePaths_.insert(item.location);
    unready(currentList_.get());
    return;
  }
  platform::WString name;
  {
    std::lock_guard<std::mutex> guard(currentLock_);
    name = item.location;
    unready(currentList_.get());
  }
  {
    // A feed that arrived meanwhile moved the list to previousList.
    std::lock_guard<std::mutex> guard(previousLock_);
    unready(previousList_.get());
  }
  // A photo of the default list in the same folder is the installation's, never deleted.
  if (!name.empty() && protectedNames_.count(name) == 0) RemoveQuietly(imageFolder_ + name);
}

platform::Event* CPhotoStorage::CheckEvent() { return checkEvent_ ? &*checkEvent_ : nullptr; }

bool CPhotoStorage::CheckResult() const { return checkResult_; }

bool CPhotoStorage::FeedAnswered() const { return feedAnswered_; }

SourceOutcome CPhotoStorage::CheckProblem() const { return checkProblem_; }

CDownloader& CPhotoStorage::Downloader() { return downloader_; }

void CPhotoStorage::StopWorker() { downloader_.Stop(); }

platform::WString CPhotoStorage::PhotoPath(const platform::WString& location, bool fromDefault) const {
  if (fromDefault) return defaultFolder_ + location;
  if (ReadsInPlace()) return location;
  return imageFolder_ + location;
}

bool CPhotoStorage::ReadsInPlace() const { return source_ && source_->CacheFolder().empty(); }

SourceKind CPhotoStorage::Source() const { return source_ ? source_->Kind() : SourceKind::service; }

void CPhotoStorage::SetSource(std::unique_ptr<PhotoSource> source) { source_ = std::move(source); }

void CPhotoStorage::SetLargestMonitor(std::int32_t width, std::int32_t height) {
  largestWidth_ = width;
  largestHeight_ = height;
}

void CPhotoStorage::SetRandomSource(RandomSource random) { random_ = std::move(random); }
