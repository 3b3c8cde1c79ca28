#ifdef _WIN32
// Without the printing interface, whose AddJob macro would rename CDownloader::AddJob.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "catalogue/image_cache.h"
#include "catalogue/photo_storage.h"
#include "network/feed_url.h"
#include "network/log_lines.h"
#include "platform/files.h"
#include "settings/saver_settings.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#ifdef _WIN32
#include "support/registry_redirection.h"
#endif

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;
using platform::WideToUtf8;
using test_support::ReadFile;
using test_support::SetVariable;
using test_support::WriteFile;

using test_support::kPatience;
using test_support::WaitUntil;

// A photo job for the storage's worker, as the storage itself queues one.
DownloadJob PhotoJob(const std::string& url) {
  return DownloadJob{false, Utf8ToWide(url), u"photo", {}};
}

// The lock file that the processes sharing an image folder take.
constexpr char kLockFile[] = ".lock";

// Every file below root but the cache's lock file. Only names: a test that reads
// the files while downloads run would keep Windows from renaming a finished one.
std::vector<fs::path> Files(const fs::path& root) {
  std::vector<fs::path> files;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename() != kLockFile)
      files.push_back(entry.path());
  }
  return files;
}

// Every file below root but the cache's lock file, by path relative to it, with its content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::path& file : Files(root))
    files[fs::relative(file, root).generic_string()] = ReadFile(file);
  return files;
}

#ifdef _WIN32
// The helper as a Windows child of this process, its standard output in a file.
class HelperProcess {
 public:
  HelperProcess(const std::vector<std::string>& argv, const fs::path& output) : output_(output) {
    std::string command;
    for (const std::string& arg : argv)
      command += (command.empty() ? "" : " ") + test_support::QuotedArgument(arg);
    std::wstring wide = fs::path(Utf8ToWide(command)).wstring();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(out);
    EXPECT_TRUE(started) << "cannot start " << argv[0] << ": error " << GetLastError();
    if (started) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
  }
  ~HelperProcess() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // The exit code, or -1 when it did not end within timeout (or never started).
  int Wait(std::chrono::milliseconds timeout) {
    if (process_ == nullptr ||
        WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  // What it printed, with the line ends of text mode as line feeds.
  std::string Output() const {
    std::string text = ReadFile(output_);
    std::erase(text, '\r');
    return text;
  }

 private:
  fs::path output_;
  HANDLE process_ = nullptr;
};
#endif

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    registry_.emplace(dir_.path());
#else
    SetVariable("PHOTOSCR_REGISTRY_HKCU", (dir_ / "hkcu.sqlite").string());
#endif
    log_ = test_log::InitLogIn(dir_ / "log");
    fs::create_directories(images_);
    fs::create_directories(defaults_);
    settings_.emplace();
    settings_->autodownload = false;
    // Direct connections: the system's proxy lookup runs in GLib threads that the
    // thread sanitizer cannot follow (the proxy choice has its own test).
    settings_->autoproxy = false;
    photo_storage_testing::SetCheckCountdown(kCheckCountdownStart);
  }

  void TearDown() override { SetVariable("PHOTOSCR_EXPORT_HOST", std::nullopt); }

  // Photos 1..count served, also under the extension-less "<i>_XL" name that the
  // stored lists ask for; the export host points at the service.
  void Serve(int count, const std::string& hostSuffix = "") {
    test_support::WriteTestPhotoFolder(served_, count);
    for (int i = 1; i <= count; ++i) AddXl(i);
    service_ = std::make_unique<test_support::PhotoServiceProcess>(served_);
    SetVariable("PHOTOSCR_EXPORT_HOST",
                "127.0.0.1:" + std::to_string(service_->port()) + hostSuffix);
  }
  // Serves feed as the export host's feed, whatever list is asked for (the fragment
  // hides the feed path that follows the host).
  void ServeFeed(const std::string& feed) {
    fs::create_directories(served_);
    WriteFile(served_ / "feed.xml", feed);
    Serve(0, "/photos/feed.xml#");
  }
  void AddXl(int i) {
    // Removed first: MinGW's copy_file does not overwrite.
    fs::remove(served_ / (std::to_string(i) + "_XL"));
    fs::copy_file(served_ / (std::to_string(i) + "_XL.jpg"), served_ / (std::to_string(i) + "_XL"));
  }
  void Unserve(int i) {
    for (const char* suffix : {"_XL.jpg", "_M.jpg", "_XL"}) fs::remove(served_ / (std::to_string(i) + suffix));
  }

  // The folders as the storage takes them: ending in the platform's separator.
  platform::WString Images() const { return Utf8ToWide(WithSeparator(images_)); }
  platform::WString Defaults() const { return Utf8ToWide(WithSeparator(defaults_)); }
  static std::string WithSeparator(const fs::path& folder) { return (folder / "").string(); }

  std::unique_ptr<CPhotoStorage> Open(bool checkMode = false) {
    auto storage = std::make_unique<CPhotoStorage>();
    storage->SetRandomSource([] { return 0u; });  // every draw wasted: lists start at the top
    EXPECT_TRUE(storage->Initialize(Images(), Defaults(), &*settings_, checkMode));
    return storage;
  }

  // One run with autodownload: the feed and its first photos, until `photos` are cached.
  void RunUntilCached(const std::vector<int>& photos) {
    settings_->autodownload = true;
    auto storage = Open();
    EXPECT_TRUE(WaitUntil([&] {
      for (int i : photos) {
        if (!fs::exists(images_ / std::to_string(i))) return false;
      }
      return fs::exists(images_ / "current.xml");
    }));
  }

  // Waits for the end of a list check and gives its result.
  bool CheckOutcome(CPhotoStorage& storage) {
    EXPECT_NE(storage.CheckEvent(), nullptr);
    EXPECT_TRUE(storage.CheckEvent()->WaitFor(kPatience));
    return storage.CheckResult();
  }

  // Hands a feed document to the storage as the worker would.
  void Deliver(CPhotoStorage& storage, const std::string& feed, int kind = 1) {
    CCollectionPtr list = new CCollection(kind);
    DownloadJob job{true, u"", {}, list};
    storage.OnListDownloaded(job, feed);
  }

  std::vector<std::string> Shown(CPhotoStorage& storage, int count, bool* fromDefault = nullptr) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      CItemPtr item;
      bool isDefault = false;
      storage.GetNextImage(item, isDefault);
      names.push_back(item ? WideToUtf8(item->location) : "-");
      if (fromDefault != nullptr) *fromDefault = isDefault;
    }
    return names;
  }

  test_support::TempDir dir_;
  fs::path images_ = dir_ / "data" / "images";
  fs::path defaults_ = dir_ / "install";
  fs::path served_ = dir_ / "served";
  fs::path log_;
  std::optional<SaverSettings> settings_;
  std::unique_ptr<test_support::PhotoServiceProcess> service_;
#ifdef _WIN32
  std::optional<test_support::RegistryRedirection> registry_;
#endif
};

std::string Feed(const std::string& root, const std::vector<std::string>& images) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">\n";
  for (const auto& image : images) text += "  <image " + image + "/>\n";
  return text + "</" + root + ">\n";
}

std::string ListFile(const std::string& name, const std::vector<std::string>& urls) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<collection name=\"" + name + "\">\n";
  for (const auto& url : urls) text += " <image url=\"" + url + "\"/>\n";
  return text + "</collection>\n";
}

TEST_F(StorageTest, FirstRunWithNothingAtAllShowsNoPhoto) {
  auto storage = Open();
  EXPECT_EQ(Shown(*storage, 2), (std::vector<std::string>{"-", "-"}));
}

TEST_F(StorageTest, FirstRunFetchesTheFeedStoresItAndDownloadsInBatches) {
  Serve(20);
  settings_->autodownload = true;
  settings_->collection = CollectionKind::new_;
  auto storage = Open();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(images_ / "current.xml"); }));
  EXPECT_FALSE(fs::exists(images_ / "current_new.xml"));
  const std::string stored = ReadFile(images_ / "current.xml");
  EXPECT_NE(stored.find("name=\"new\""), std::string::npos);
  EXPECT_NE(stored.find("/photos/20_XL\""), std::string::npos);
  EXPECT_EQ(stored.find("_M.jpg"), std::string::npos);
  // The first batch: 10 photos, no more until the show moves on.
  ASSERT_TRUE(WaitUntil([&] { return Files(images_).size() == 11; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Files(images_).size(), 11u);
  // Newest first: photos 20 down to 11 were fetched and are shown in list order.
  EXPECT_TRUE(fs::exists(images_ / "20"));
  EXPECT_EQ(ReadFile(images_ / "20"), test_support::TestPhotoJpeg(20, "XL"));
  EXPECT_EQ(Shown(*storage, 3), (std::vector<std::string>{"20", "19", "18"}));
}

TEST_F(StorageTest, FeedsRotateTheListsAndDeleteWhatOnlyTheOldestUsed) {
  Serve(6);
  RunUntilCached({1, 2, 3, 4, 5, 6});
  const std::string first = ReadFile(images_ / "current.xml");

  Unserve(1);
  Unserve(2);
  test_support::WriteTestPhotoFolder(served_, 8);  // adds 7 and 8 (and rewrites 1, 2)
  Unserve(1);
  Unserve(2);
  AddXl(7);
  AddXl(8);
  RunUntilCached({7, 8});
  EXPECT_EQ(ReadFile(images_ / "previous.xml"), first);
  const std::string second = ReadFile(images_ / "current.xml");
  EXPECT_TRUE(fs::exists(images_ / "1"));  // no list two generations old yet

  test_support::WriteTestPhotoFolder(served_, 10);
  for (int i : {1, 2, 3, 4}) Unserve(i);
  AddXl(9);
  AddXl(10);
  RunUntilCached({9, 10});
  EXPECT_EQ(ReadFile(images_ / "previous.xml"), second);
  EXPECT_FALSE(fs::exists(images_ / "1"));  // only the oldest list named 1 and 2
  EXPECT_FALSE(fs::exists(images_ / "2"));
  EXPECT_TRUE(fs::exists(images_ / "3"));   // still named by the previous list
  EXPECT_TRUE(fs::exists(images_ / "4"));
}

TEST_F(StorageTest, EveryStateARotationCanBeCutInStartsOfflineWithPhotos) {
  // Lists A (oldest), B and N (newest), one cached photo each. The rotation goes
  // write current_new.xml, delete previous.xml, rename current.xml to previous.xml,
  // rename current_new.xml to current.xml; a kill can stop it after any step, and
  // a second rotation can meet what the first left behind.
  const std::string a = ListFile("top", {"http://h/a1_XL"});
  const std::string b = ListFile("top", {"http://h/b1_XL"});
  const std::string n = ListFile("top", {"http://h/n1_XL"});
  const std::string cut = n.substr(0, n.size() / 2);  // current_new.xml killed while written
  const std::string none = ListFile("top", {});
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> shown;  // the first photos offline
    std::map<std::string, std::string> after;  // the list files after the start
    std::set<std::string> photos;  // the photos after it: those a list names
  } cases[] = {
      {"before the rotation", {{"previous.xml", a}, {"current.xml", b}}, {"b1", "a1"},
       {{"previous.xml", a}, {"current.xml", b}}, {"a1", "b1"}},
      {"current_new.xml cut short", {{"previous.xml", a}, {"current.xml", b}, {"current_new.xml", cut}},
       {"b1", "a1"}, {{"previous.xml", a}, {"current.xml", b}, {"current_new.xml", cut}}, {"a1", "b1"}},
      {"current_new.xml written", {{"previous.xml", a}, {"current.xml", b}, {"current_new.xml", n}},
       {"b1", "a1"}, {{"previous.xml", a}, {"current.xml", b}, {"current_new.xml", n}}, {"a1", "b1"}},
      {"previous.xml deleted", {{"current.xml", b}, {"current_new.xml", n}}, {"b1", "b1"},
       {{"current.xml", b}, {"current_new.xml", n}}, {"b1"}},
      {"current.xml renamed", {{"previous.xml", b}, {"current_new.xml", n}}, {"n1", "b1"},
       {{"previous.xml", b}, {"current.xml", n}}, {"b1", "n1"}},
      {"rotation done", {{"previous.xml", b}, {"current.xml", n}}, {"n1", "b1"},
       {{"previous.xml", b}, {"current.xml", n}}, {"b1", "n1"}},
      {"a second rotation cut after the first was", {{"current_new.xml", n}}, {"n1", "n1"},
       {{"current.xml", n}}, {"n1"}},
      {"current.xml renamed, current_new.xml cut short", {{"previous.xml", b}, {"current_new.xml", cut}},
       {"b1", "b1"}, {{"current.xml", b}, {"current_new.xml", cut}}, {"b1"}},
      {"only previous.xml", {{"previous.xml", b}}, {"b1", "b1"}, {{"current.xml", b}}, {"b1"}},
      // A feed without photos leaves a list file with none; a kill can leave an empty file.
      {"current.xml renamed, current_new.xml without photos", {{"previous.xml", b}, {"current_new.xml", none}},
       {"b1", "b1"}, {{"current.xml", b}, {"current_new.xml", none}}, {"b1"}},
      {"current.xml renamed, current_new.xml empty", {{"previous.xml", b}, {"current_new.xml", ""}},
       {"b1", "b1"}, {{"current.xml", b}, {"current_new.xml", ""}}, {"b1"}},
  };
  // Offline: the feed's host refuses connections.
  SetVariable("PHOTOSCR_EXPORT_HOST", "127.0.0.1:1");
  settings_->autodownload = true;
  for (const Case& c : cases) {
    fs::remove_all(images_);
    fs::create_directories(images_);
    for (const char* photo : {"a1", "b1", "n1"}) WriteFile(images_ / photo, "cached");
    for (const auto& [name, content] : c.files) WriteFile(images_ / name, content);
    {
      auto storage = Open();
      EXPECT_EQ(Shown(*storage, 2), c.shown) << c.what;
    }
    std::map<std::string, std::string> lists;
    for (const auto& [name, content] : Snapshot(images_)) {
      if (name.ends_with(".xml")) lists[name] = content;
    }
    EXPECT_EQ(lists, c.after) << c.what;
    std::set<std::string> photos;
    for (const char* photo : {"a1", "b1", "n1"}) {
      if (fs::exists(images_ / photo)) photos.insert(photo);
    }
    EXPECT_EQ(photos, c.photos) << c.what;
  }
}

// The screensaver daemon starts one process per monitor on the same data folder:
// two storages in two processes fetch, rotate and clean up one cache at once, for
// three feeds in a row, and the lists and photos stay whole.
TEST_F(StorageTest, TwoProcessesOnOneCacheKeepTheListsAndPhotosWhole) {
  const std::vector<std::vector<int>> feeds = {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 10}};
  Serve(6);
  // The cache names a list file asks for.
  auto named = [&](const std::string& file) {
    std::set<std::string> names;
    if (!fs::exists(images_ / file)) return names;
    const std::string text = ReadFile(images_ / file);
    for (std::size_t at = text.find("url=\""); at != std::string::npos; at = text.find("url=\"", at + 1)) {
      const std::size_t start = at + 5;
      names.insert(WideToUtf8(CacheFileName(Utf8ToWide(text.substr(start, text.find('"', start) - start)))));
    }
    return names;
  };
  for (const std::vector<int>& feed : feeds) {
    SCOPED_TRACE("feed from photo " + std::to_string(feed.front()));
    test_support::WriteTestPhotoFolder(served_, feed.back());
    for (int i = 1; i <= feed.back(); ++i) {
      if (i < feed.front()) {
        Unserve(i);
      } else {
        AddXl(i);
      }
    }
    std::vector<std::string> argv{PHOTO_STORAGE_HELPER, WithSeparator(images_)};
    for (int i : feed) argv.push_back(std::to_string(i));
#ifdef _WIN32
    HelperProcess first(argv, dir_ / "first.out");
    HelperProcess second(argv, dir_ / "second.out");
    for (HelperProcess* helper : {&first, &second}) {
      EXPECT_EQ(helper->Wait(std::chrono::seconds(40)), 0);
      EXPECT_EQ(helper->Output(), "shown\n");
    }
#else
    test_support::SpawnedProcess first(argv);
    test_support::SpawnedProcess second(argv);
    for (test_support::SpawnedProcess* helper : {&first, &second}) {
      std::string line;
      EXPECT_EQ(helper->ReadLine(line, std::chrono::seconds(30)), test_support::LineResult::kLine);
      EXPECT_EQ(line, "shown");
      EXPECT_EQ(helper->ReadLine(line, std::chrono::seconds(10)), test_support::LineResult::kClosed);
      EXPECT_EQ(helper->Stop(), 0);
    }
#endif

    std::set<std::string> expected;
    for (int i : feed) expected.insert(std::to_string(i));
    EXPECT_EQ(named("current.xml"), expected);
    const std::set<std::string> previous = named("previous.xml");
    for (const auto& [name, content] : Snapshot(images_)) {
      if (name == "current.xml" || name == "previous.xml") continue;
      EXPECT_TRUE(expected.count(name) != 0 || previous.count(name) != 0) << name << " belongs to no list";
      EXPECT_EQ(content, test_support::TestPhotoJpeg(std::stoi(name), "XL")) << name;
    }
    for (const std::string& name : expected) EXPECT_TRUE(fs::exists(images_ / name)) << name;
  }
}

// A photo that arrives after other processes have stored newer lists: kept and
// shown where they name it, removed where no list does any longer.
TEST_F(StorageTest, APhotoArrivingAfterOtherProcessesStoredListsIsKeptOnlyWhereNamed) {
  WriteFile(images_ / "current.xml", ListFile("top", {"http://h/x_XL", "http://h/y_XL"}));
  auto storage = Open();
  // Two rotations by the others: neither list names x any longer.
  WriteFile(images_ / "previous.xml", ListFile("top", {"http://h/y_XL"}));
  WriteFile(images_ / "current.xml", ListFile("top", {"http://h/zz_XL", "http://h/y_XL"}));
  for (const char* name : {"x", "y"}) {
    WriteFile(images_ / name, "photo");  // as the download renames it into place
    const platform::WString url = u"http://h/" + Utf8ToWide(name) + u"_XL";
    DownloadJob job{false, url, Utf8ToWide(name), CItemPtr(new CItem(url, false))};
    storage->OnPhotoDownloaded(job);
  }
  EXPECT_FALSE(fs::exists(images_ / "x"));
  EXPECT_TRUE(fs::exists(images_ / "y"));
  EXPECT_EQ(Shown(*storage, 2), (std::vector<std::string>{"y", "y"}));
}

#ifndef _WIN32
// Processes on one cache (the daemon starts one per monitor) fetching feed after
// feed and killed at random moments: once a process has started on what they left,
// every photo in the cache is named by a list.
TEST_F(StorageTest, ProcessesKilledAtRandomOnOneCacheLeaveNoPhotoNamedByNoList) {
  struct Case {
    const char* what;
    int processes;
    int kills;
  } cases[] = {
      {"three processes, one per monitor", 3, 60},
  };
  // The cache names of the photos a list file names.
  auto named = [&](const std::string& file, std::set<std::string>& names) {
    if (!fs::exists(images_ / file)) return;
    const std::string text = ReadFile(images_ / file);
    for (std::size_t at = text.find("url=\""); at != std::string::npos; at = text.find("url=\"", at + 1)) {
      const std::size_t start = at + 5;
      names.insert(WideToUtf8(CacheFileName(Utf8ToWide(text.substr(start, text.find('"', start) - start)))));
    }
  };
  constexpr int kServed = 8;  // photos in each feed
  const fs::path all = dir_ / "all";
  test_support::WriteTestPhotoFolder(all, 4 * kServed);
  Serve(0);
  std::uint32_t random = 12345;  // a fixed sequence of kill times, so a run can be repeated
  auto next = [&random](std::uint32_t bound) {
    random = random * 1103515245u + 12345u;
    return (random >> 8) % bound;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(images_);
    fs::create_directories(images_);
    const std::vector<std::string> argv{PHOTO_STORAGE_HELPER, "--churn", WithSeparator(images_)};
    std::vector<std::unique_ptr<test_support::SpawnedProcess>> helpers;
    auto start = [&](std::unique_ptr<test_support::SpawnedProcess>& helper) {
      helper = std::make_unique<test_support::SpawnedProcess>(argv);
      std::string line;
      EXPECT_EQ(helper->ReadLine(line, std::chrono::seconds(10)), test_support::LineResult::kLine);
    };
    helpers.resize(static_cast<std::size_t>(c.processes));
    for (auto& helper : helpers) start(helper);
    for (int kill = 0; kill < c.kills; ++kill) {
      // The feed moves on by a photo every few kills: old photos leave it, new ones come.
      const int first = 1 + kill / 4;
      for (int i = 1; i <= 4 * kServed; ++i) {
        if (i < first || i >= first + kServed) {
          Unserve(i);
        } else if (!fs::exists(served_ / (std::to_string(i) + "_XL"))) {
          for (const char* suffix : {"_XL.jpg", "_M.jpg"}) {
            const std::string file = std::to_string(i) + suffix;
            fs::copy_file(all / file, served_ / file, fs::copy_options::overwrite_existing);
          }
          AddXl(i);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + next(150)));
      auto& victim = helpers[next(static_cast<std::uint32_t>(c.processes))];
      EXPECT_EQ(victim->Stop(), -1) << "the helper runs until it is stopped";
      start(victim);
    }
    for (auto& helper : helpers) helper.reset();
    // A start on what the kills left, offline.
    SetVariable("PHOTOSCR_EXPORT_HOST", "127.0.0.1:1");
    { auto storage = Open(); }
    SetVariable("PHOTOSCR_EXPORT_HOST", "127.0.0.1:" + std::to_string(service_->port()));
    std::set<std::string> names;
    named("current.xml", names);
    named("previous.xml", names);
    EXPECT_FALSE(names.empty());
    for (const fs::path& file : Files(images_)) {
      const std::string name = file.filename().string();
      if (name.ends_with(".xml") || name.starts_with(".")) continue;
      EXPECT_TRUE(names.count(name) != 0) << name << " is named by no list";
    }
  }
}
#endif

TEST_F(StorageTest, FeedConversionTable) {
  const std::string a = "url=\"http://h/p/a_M.jpg\" login=\"anna\" id=\"7\"";
  const std::string adult = "url=\"http://h/p/x_M\" adult=\"1\"";
  struct Case {
    const char* what;
    std::string feed;
    int kind;
    bool stored;                 // "current.xml" replaced
    std::vector<std::string> expectInFile;
  } cases[] = {
      {"best gives top, _M becomes _XL", Feed("best", {a}), 1, true,
       {"name=\"top\"", "url=\"http://h/p/a_XL\"", "login=\"anna\"", "id=\"7\""}},
      {"fresh gives new", Feed("FRESH", {a}), 1, true, {"name=\"new\""}},
      {"another root gives user for a user's list", Feed("photos", {a}), 3, true, {"name=\"user\""}},
      {"a URL ending in _ or without _ stays", Feed("best", {"url=\"http://h/p/a_\"", "url=\"http://h/p/b\""}),
       1, true, {"url=\"http://h/p/a_\"", "url=\"http://h/p/b\""}},
      {"adult photos are stored marked", Feed("best", {a, adult}), 1, true,
       {"url=\"http://h/p/x_XL\"", "adult=\"1\""}},
      // Must not replace the current list:
      {"another root for the popular list: stored without name", Feed("photos", {a}), 1, true,
       {"<collection>"}},
      {"no image elements", Feed("best", {}), 1, false, {}},
      {"only adult photos with showadult off", Feed("best", {adult}), 1, false, {}},
      {"not well-formed", "<best><image url=\"x\"></best>", 1, false, {}},
      {"not XML at all", "404 page not found", 1, false, {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(images_);
    fs::create_directories(images_);
    WriteFile(images_ / "current.xml", ListFile("top", {"http://h/old_XL"}));
    auto storage = Open();
    Deliver(*storage, c.feed, c.kind);
    const std::string current = ReadFile(images_ / "current.xml");
    if (c.stored) {
      for (const auto& text : c.expectInFile) {
        EXPECT_NE(current.find(text), std::string::npos) << c.what << ": " << text << "\n" << current;
      }
      EXPECT_FALSE(fs::exists(images_ / "current_new.xml")) << c.what;
      EXPECT_TRUE(fs::exists(images_ / "previous.xml")) << c.what;
    } else {
      EXPECT_NE(current.find("old_XL"), std::string::npos) << c.what;
      EXPECT_FALSE(fs::exists(images_ / "previous.xml")) << c.what;
    }
  }
}

TEST_F(StorageTest, AdultPhotosStayOutOfTheListUnlessShown) {
  for (bool showadult : {false, true}) {
    settings_->showadult = showadult;
    WriteFile(images_ / "x", "cached");
    WriteFile(images_ / "y", "cached");
    auto storage = Open();
    Deliver(*storage, Feed("best", {"url=\"http://h/p/x_M\" adult=\"1\"", "url=\"http://h/p/y_M\""}));
    // A list with one ready photo gives it again at once (the second pass).
    EXPECT_EQ(Shown(*storage, 2), showadult ? (std::vector<std::string>{"x", "y"})
                                           : (std::vector<std::string>{"y", "y"}))
        << showadult;
  }
}

TEST_F(StorageTest, AListFileThatCannotBeWrittenWholeChangesNothing) {
  WriteFile(images_ / "current.xml", ListFile("top", {"http://h/old_XL"}));
  fs::create_directories(images_ / "current_new.xml");  // cannot be opened as a file
  auto storage = Open();
  Deliver(*storage, Feed("best", {"url=\"http://h/p/a_M\""}));
  EXPECT_NE(ReadFile(images_ / "current.xml").find("old_XL"), std::string::npos);
  EXPECT_FALSE(fs::exists(images_ / "previous.xml"));
  CCollectionPtr list = new CCollection(1);
  list->feedText = Feed("best", {"url=\"http://h/p/a_M\""});
  EXPECT_FALSE(storage->BuildFromFeed(*list, Utf8ToWide((dir_ / "missing" / "x.xml").string())));
}

TEST_F(StorageTest, StoredListsOpenByNameAndFolder) {
  for (const char* name : {"c1", "p1"}) WriteFile(images_ / name, "x");
  WriteFile(defaults_ / "d1", "x");
  WriteFile(defaults_ / "default.xml", ListFile("default", {"http://h/d1_XL", "http://h/d2_XL"}));
  // "Top": the name is compared without regard to case, so the photos are looked
  // up in the image folder.
  WriteFile(images_ / "current.xml", ListFile("Top", {"http://h/c1_XL", "http://h/c2_XL"}));
  WriteFile(images_ / "previous.xml", ListFile("new", {"http://h/p1_XL", "http://h/p2_XL"}));
  auto storage = Open();
  // Each list has one ready photo and an empty answer at its wrap, which the next
  // list fills: current, previous, current, default, ...
  std::vector<std::string> names;
  std::vector<bool> defaults;
  for (int i = 0; i < 6; ++i) {
    bool fromDefault = false;
    names.push_back(Shown(*storage, 1, &fromDefault)[0]);
    defaults.push_back(fromDefault);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"c1", "p1", "c1", "d1", "c1", "p1"}));
  EXPECT_EQ(defaults, (std::vector<bool>{false, false, false, true, false, false}));
}

TEST_F(StorageTest, DefaultListPhotosComeFromTheDefaultFolder) {
  WriteFile(defaults_ / "d1", "x");
  WriteFile(images_ / "i1", "x");
  WriteFile(defaults_ / "default.xml", ListFile("default", {"http://h/d1_XL", "http://h/i1_XL"}));
  auto storage = Open();
  bool fromDefault = false;
  EXPECT_EQ(Shown(*storage, 1, &fromDefault), std::vector<std::string>{"d1"});
  EXPECT_TRUE(fromDefault);
  // i1 is not in the default folder. The wrap-around's single empty answer of a list
  // with one ready photo is passed over for the default list as for the others, so
  // its one photo keeps showing instead of ending the run.
  EXPECT_EQ(Shown(*storage, 2), (std::vector<std::string>{"d1", "d1"}));
}

TEST_F(StorageTest, OpenCollectionRefusals) {
  // The list is read as it streams in: a file refused after some of its photos were
  // read gives none of them.
  const std::string two = ListFile("top", {"http://h/a_XL", "http://h/b_XL"});
  const std::string hugeUrl = "http://h/" + std::string(4 << 20, 'u') + "_XL";
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    bool opens;
    std::vector<std::string> logged;
    std::size_t items = 0;  // photos in the list afterwards
  } cases[] = {
      {"missing file", std::nullopt, false, {}},
      {"empty file", "", false, {}},
      {"no name", "<collection><image url=\"http://h/a_XL\"/></collection>", false, {}},
      {"empty name", "<collection name=\"\"/>", false, {}},
      {"not well-formed", "<collection name=\"top\"><image></collection>", false, {"Unknown error"}},
      {"named, without photos", "<collection name=\"user\"/>", true, {}},
      {"two photos", two, true, {}, 2},
      {"cut short after its photos", two.substr(0, two.size() - 5), false, {"Unknown error"}},
      {"cut inside its last photo", two.substr(0, two.rfind("b_XL")), false, {"Unknown error"}},
      {"a photo after the end of the root", two + "<image url=\"http://h/c_XL\"/>", true, {}, 2},
      {"a URL of 4 MiB", ListFile("top", {"http://h/a_XL", hugeUrl}), true, {}, 2},
      {"CDATA and a stray text among the photos",
       "<collection name=\"top\"><![CDATA[x]]><image url=\"http://h/a_XL\"/>text</collection>", true, {}, 1},
  };
  for (const Case& c : cases) {
    test_log::InitLogIn(dir_ / "log");
    fs::remove(images_ / "list.xml");
    if (c.content) WriteFile(images_ / "list.xml", *c.content);
    auto storage = Open();
    CCollectionPtr list = new CCollection(0);
    EXPECT_EQ(storage->OpenCollection(Images() + u"list.xml", *list), c.opens) << c.what;
    EXPECT_EQ(test_log::ReportTexts(log_, "CPhotoStorage::OpenCollection"), c.logged) << c.what;
    EXPECT_EQ(list->items.size(), c.items) << c.what;
    EXPECT_EQ(list->readyCount, 0) << c.what;
  }
}

TEST_F(StorageTest, HostileNamesFromAFeedWriteNothingOutsideTheImageFolder) {
  std::vector<std::string> images;
  for (const std::string& last : std::vector<std::string>{"..", ".", ".._M", "..\\..\\evil_x", "photos/",
                                 std::string("bad\x01name_M"), std::string(10000, 'a')}) {
    images.push_back("url=\"http://127.0.0.1/" + last + "\"");
  }
  ServeFeed(Feed("best", images));
  WriteFile(dir_ / "data" / "evil", "untouched");
  auto outside = [&] {
    auto files = Snapshot(dir_.path());
    for (auto it = files.begin(); it != files.end();) {
      const bool ours = it->first.rfind("data/images/", 0) == 0 || it->first.rfind("log/", 0) == 0 ||
                        it->first.rfind("hkcu", 0) == 0;
      it = ours ? files.erase(it) : std::next(it);
    }
    return files;
  };
  const auto before = outside();
  settings_->autodownload = true;
  {
    auto storage = Open();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(images_ / "current.xml"); }));
    EXPECT_EQ(Shown(*storage, 2), (std::vector<std::string>{"-", "-"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 1u);  // the feed only: no photo was ever asked for
  EXPECT_EQ(requests[0].path, "/photos/feed.xml");
  EXPECT_EQ(outside(), before);
  std::size_t inImages = 0;
  for (auto& entry : fs::directory_iterator(images_)) {
    inImages += entry.is_regular_file() && entry.path().filename() != kLockFile;
  }
  EXPECT_EQ(inImages, 1u);  // current.xml
}

// A feed that names the storage's own files, or the photos of a default list kept
// in the image folder (the machine-wide path naming that folder), deletes none of
// them: not by rotating its list out, not by setting a photo aside.
TEST_F(StorageTest, TheStoragesOwnFilesAndTheDefaultPhotosOutliveEveryFeed) {
  WriteFile(images_ / "d1", "default photo");
  WriteFile(images_ / "p1", "cached");
  WriteFile(images_ / "default.xml", ListFile("default", {"http://h/d1_XL"}));
  auto storage = std::make_unique<CPhotoStorage>();
  storage->SetRandomSource([] { return 0u; });
  // The same folder under another spelling of its path.
  ASSERT_TRUE(storage->Initialize(Images(), Utf8ToWide(WithSeparator(images_ / "." )), &*settings_, false));
  std::vector<std::string> first = {"url=\"http://h/p/d1_M\"", "url=\"http://h/p/p1_M\""};
  for (const char* own : {"current.xml", "previous.xml", "current_new.xml", "default.xml", ".lock"}) {
    first.push_back("url=\"http://h/p/" + std::string(own) + "_M\"");
  }
  Deliver(*storage, Feed("best", first));
  EXPECT_EQ(Shown(*storage, 3), (std::vector<std::string>{"d1", "p1", "d1"}));
  const std::vector<std::string> later = {"url=\"http://h/p/p1_M\""};
  Deliver(*storage, Feed("best", later));
  Deliver(*storage, Feed("best", later));  // the first list is rotated out and cleaned up
  for (const char* kept : {"d1", "p1", "current.xml", "previous.xml", "default.xml", ".lock"}) {
    EXPECT_TRUE(fs::exists(images_ / kept)) << kept;
  }
  EXPECT_EQ(ReadFile(images_ / "d1"), "default photo");

  Deliver(*storage, Feed("best", {"url=\"http://h/p/d1_M\"", "url=\"http://h/p/p1_M\""}));
  CItemPtr item;
  bool fromDefault = true;
  storage->GetNextImage(item, fromDefault);
  ASSERT_TRUE(item);
  ASSERT_EQ(WideToUtf8(item->location), "d1");
  EXPECT_FALSE(fromDefault);
  storage->SetAside(*item, fromDefault);  // as if the feed's d1 did not decode
  EXPECT_EQ(ReadFile(images_ / "d1"), "default photo");
  storage->GetNextImage(item, fromDefault);
  ASSERT_TRUE(item);
  storage->SetAside(*item, fromDefault);  // p1 is only the feed's: it goes
  EXPECT_FALSE(fs::exists(images_ / "p1"));
}

// Two photos whose names differ in letter case only: where the file system takes
// them for one file (Windows), the first keeps its name and the second is not taken
// for cached by the first's file; it gets a name of its own.
TEST_F(StorageTest, NamesThatDifferInLetterCaseOnlyNeverShareAFile) {
  WriteFile(images_ / "Photo", "first");
  auto storage = Open();
  Deliver(*storage, Feed("best", {"url=\"http://h/a/Photo_M\"", "url=\"http://h/b/photo_M\""}));
  EXPECT_EQ(Shown(*storage, 2), (std::vector<std::string>{"Photo", "Photo"}));
  CCollectionPtr list = new CCollection(1);
  list->feedText = Feed("best", {"url=\"http://h/a/Photo_M\"", "url=\"http://h/b/photo_M\""});
  ASSERT_TRUE(storage->BuildFromFeed(*list, Utf8ToWide((images_ / "current_new.xml").string())));
  ASSERT_EQ(list->items.size(), 2u);
  const std::string second = WideToUtf8(ItemCacheName(*list->items.back()));
#ifdef _WIN32
  EXPECT_EQ(second, WideToUtf8(DistinctCacheFileName(u"http://h/b/photo_XL")));
#else
  EXPECT_EQ(second, "photo");
#endif
}

// The same across the two kept lists: a new list's photo whose name differs only in
// letter case from one the current list (kept as the previous one) gives another
// URL gets a name of its own, the same URL keeps its one file, and a file of the
// list on its way out is not taken for the new photo's.
TEST_F(StorageTest, NamesThatDifferInLetterCaseOnlyAcrossTheKeptLists) {
#ifdef _WIN32
  const bool folds = true;
#else
  const bool folds = false;
#endif
  const std::string distinct = WideToUtf8(DistinctCacheFileName(u"http://h/b/photo_XL"));
  struct Case {
    std::string what;
    std::vector<std::string> previous, current;  // the stored lists
    std::vector<std::string> feed;
    // Per photo of the new list: its cache name and whether it counts as cached.
    std::vector<std::pair<std::string, bool>> expected;
  };
  const Case cases[] = {
      {"another URL in the current list", {}, {"http://h/a/Photo_XL"}, {"url=\"http://h/b/photo_M\""},
       {{folds ? distinct : "photo", false}}},
      {"the same URL in the current list", {}, {"http://h/a/Photo_XL"},
       {"url=\"http://h/a/Photo_M\"", "url=\"http://h/b/photo_M\""}, {{"Photo", true}, {folds ? distinct : "photo", false}}},
      {"another URL in the list that goes", {"http://h/a/Photo_XL"}, {"http://h/c/other_XL"},
       {"url=\"http://h/b/photo_M\""}, {{"photo", false}}},
      {"no other name alike", {"http://h/a/Photo_XL"}, {"http://h/c/other_XL"}, {"url=\"http://h/c/other_M\""},
       {{"other", false}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(images_);
    fs::create_directories(images_);
    WriteFile(images_ / "Photo", "a's");
    if (!c.previous.empty()) WriteFile(images_ / "previous.xml", ListFile("best", c.previous));
    WriteFile(images_ / "current.xml", ListFile("best", c.current));
    auto storage = Open();
    CCollectionPtr list = new CCollection(1);
    list->feedText = Feed("best", c.feed);
    ASSERT_TRUE(storage->BuildFromFeed(*list, Utf8ToWide((images_ / "current_new.xml").string()))) << c.what;
    ASSERT_EQ(list->items.size(), c.expected.size()) << c.what;
    auto item = list->items.begin();
    for (const auto& [name, cached] : c.expected) {
      EXPECT_EQ(WideToUtf8(ItemCacheName(**item)), name) << c.what;
      EXPECT_EQ((*item)->ready, cached) << c.what;
      ++item;
    }
  }
}

// The new list stored, its photo fetched and the program started again: the new
// photo shows from its own file and the other list's file keeps its photo.
TEST_F(StorageTest, PhotosAlikeButForLetterCaseStayApartAfterARestart) {
  WriteFile(images_ / "Photo", "a's");
  WriteFile(images_ / "current.xml", ListFile("best", {"http://h/a/Photo_XL"}));
  Deliver(*Open(), Feed("best", {"url=\"http://h/b/photo_M\""}));
#ifdef _WIN32
  const std::string second = WideToUtf8(DistinctCacheFileName(u"http://h/b/photo_XL"));
#else
  const std::string second = "photo";
#endif
  WriteFile(images_ / second, "b's");  // as the download would leave it
  auto storage = Open();
  EXPECT_EQ(Shown(*storage, 1), std::vector<std::string>{second});
  EXPECT_EQ(ReadFile(images_ / "Photo"), "a's");
  EXPECT_EQ(ReadFile(images_ / second), "b's");
}

// A new list's photo whose name the list on its way out gives another URL's photo,
// and a restart before the new photo arrives: the file is the old photo's, so it
// goes with its list and is never shown for the new one. On Linux the two URLs
// share the one name they give, as they always have.
TEST_F(StorageTest, AFileOfTheListThatGoesGoesWithItThoughANewPhotoHasItsName) {
  WriteFile(images_ / "photo", "a's");
  WriteFile(images_ / "other", "c's");
  WriteFile(images_ / "previous.xml", ListFile("top", {"http://h/a/photo_XL"}));
  WriteFile(images_ / "current.xml", ListFile("top", {"http://h/c/other_XL"}));
  {
    auto storage = Open();
    storage->Downloader().Stop();  // the new photo does not arrive
    Deliver(*storage, Feed("best", {"url=\"http://h/b/photo_M\""}));
  }
  auto storage = Open();
  if (platform::FileNamesIgnoreCase()) {
    EXPECT_EQ(Shown(*storage, 2), (std::vector<std::string>{"other", "other"}));
    EXPECT_FALSE(fs::exists(images_ / "photo"));
  } else {
    EXPECT_EQ(Shown(*storage, 2), (std::vector<std::string>{"photo", "other"}));
    EXPECT_EQ(ReadFile(images_ / "photo"), "a's");
  }
  EXPECT_EQ(ReadFile(images_ / "other"), "c's");
}

// A stored list's name chosen apart is taken only when it is the one the photo's
// URL gives apart; any other name in its place is no name of this photo's.
TEST_F(StorageTest, AStoredNameChosenApartIsTakenOnlyForItsOwnUrl) {
  const std::string apart = WideToUtf8(DistinctCacheFileName(u"http://h/b/photo_XL"));
  const std::string other = WideToUtf8(DistinctCacheFileName(u"http://h/c/photo_XL"));
  const struct {
    std::string stored;  // the list's file attribute
    std::string shown;
  } cases[] = {
      {apart, apart},
      {other, "photo"},             // another URL's name apart
      {"photo~00000000", "photo"},  // not the URL's
      {"current.xml", "photo"},
      {"../photo", "photo"},
      {"", "photo"},
  };
  for (const auto& c : cases) {
    for (const std::string& file : {std::string("photo"), apart, other}) WriteFile(images_ / file, file);
    WriteFile(images_ / "current.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<collection name=\"top\">\n <image file=\"" + c.stored +
                  "\" url=\"http://h/b/photo_XL\"/>\n</collection>\n");
    EXPECT_EQ(Shown(*Open(), 1), std::vector<std::string>{c.shown}) << c.stored;
  }
}

// Three feeds stored one after the other, each one's photos downloaded, then the
// program started again: a name chosen apart because of a photo of the first list
// stays that photo's after the first list is gone, so the restart reads every kept
// list with the names its files have: each photo shows its own picture and the
// restart deletes no file.
TEST_F(StorageTest, NamesChosenApartStayTheFilesNamesAfterRotationsAndARestart) {
  Serve(0);
  // Each photo is served with a picture of its own, kept here by its stored URL.
  std::map<std::string, std::string> pictures;
  const auto url = [&](const std::string& path) {
    const std::string stored = service_->Url("/photos/" + path + "_XL");
    if (pictures.count(stored) == 0) {
      pictures[stored] = test_support::TestPhotoJpeg(static_cast<int>(pictures.size() + 1), "XL");
      fs::create_directories((served_ / path).parent_path());
      WriteFile(served_ / (path + "_XL.jpg"), pictures[stored]);
    }
    return stored;
  };
  struct Case {
    std::string what;
    std::vector<std::vector<std::string>> feeds;  // photo paths, oldest feed first
    // Photos of the two kept lists named apart where names ignore letter case; the
    // lists store those names, and only those.
    int apart = 1;
    // Photos whose names are alike only where names ignore letter case; on Linux
    // they share the one name their URLs give, as they always have.
    bool foldedOnly = false;
  };
  // No two paths differ in letter case only within one folder: the served folder
  // is written through Windows' names too.
  const Case cases[] = {
      {"alike but for letter case, the first photo again in the newest list", {{"a/Photo"}, {"b/photo"}, {"a/Photo"}}},
      {"alike but for letter case, the first photo gone", {{"a/Photo"}, {"b/photo"}, {"c/other"}}},
      {"alike in each list", {{"e/photo"}, {"f/Photo"}, {"g/PHOTO"}}},
      {"alike within the middle list", {{"h/other"}, {"b/photo", "c/Photo"}, {"d/more"}}},
      {"one name, the first photo again in the newest list", {{"i/photo"}, {"b/photo"}, {"i/photo"}}, 1, true},
      {"one name, the first photo gone", {{"i/photo"}, {"b/photo"}, {"c/other"}}, 1, true},
      {"no names alike", {{"j/one"}, {"j/two"}, {"j/three"}}, 0},
  };
  for (const Case& c : cases) {
    if (c.foldedOnly && !platform::FileNamesIgnoreCase()) continue;
    fs::remove_all(images_);
    fs::create_directories(images_);
    {
      auto storage = Open();
      for (const std::vector<std::string>& feed : c.feeds) {
        std::vector<std::string> images;
        std::set<std::string> waiting;
        for (const std::string& path : feed) {
          images.push_back("url=\"" + service_->Url("/photos/" + path + "_M") + "\"");
          waiting.insert(url(path));
        }
        Deliver(*storage, Feed("best", images));
        // Until the slideshow has seen every photo of the new list cached.
        ASSERT_TRUE(WaitUntil([&] {
          CItemPtr item;
          bool fromDefault = false;
          storage->GetNextImage(item, fromDefault);
          if (item) waiting.erase(item->url);
          return waiting.empty();
        })) << c.what;
      }
    }
    const auto fileNames = [&] {
      std::set<std::string> names;
      for (const fs::path& file : Files(images_)) names.insert(file.filename().string());
      return names;
    };
    const std::set<std::string> before = fileNames();
    std::size_t stored = 0;
    for (const char* list : {"previous.xml", "current.xml"}) {
      const std::string text = ReadFile(images_ / list);
      for (std::size_t at = text.find(" file=\""); at != std::string::npos; at = text.find(" file=\"", at + 1)) {
        ++stored;
      }
    }
    EXPECT_EQ(stored, platform::FileNamesIgnoreCase() ? static_cast<std::size_t>(c.apart) : 0u) << c.what;
    auto storage = Open();
    // The newest list holds one photo, so the previous list's photos show between.
    std::set<std::string> shown;
    for (int i = 0; i < 8; ++i) {
      CItemPtr item;
      bool fromDefault = false;
      storage->GetNextImage(item, fromDefault);
      if (!item) continue;
      shown.insert(item->url);
      // The URL whose picture the file holds.
      std::string holds = "no photo of the feeds";
      const std::string file = ReadFile(images_ / WideToUtf8(item->location));
      for (const auto& [served, bytes] : pictures) {
        if (bytes == file) holds = served;
      }
      EXPECT_EQ(holds, item->url) << c.what << ": shown from " << WideToUtf8(item->location);
    }
    std::set<std::string> kept;
    for (std::size_t list = c.feeds.size() - 2; list < c.feeds.size(); ++list) {
      for (const std::string& path : c.feeds[list]) kept.insert(url(path));
    }
    EXPECT_EQ(shown, kept) << c.what;
    EXPECT_EQ(fileNames(), before) << c.what;
  }
}

#ifndef _WIN32
// Links planted where the storage keeps its lock and its new list: the targets
// outside the data folder are neither made nor written, the links are removed and
// the log says so.
TEST_F(StorageTest, LinksInPlaceOfTheListsAndTheLockAreRemovedNotFollowed) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "list", "user's");
  fs::create_symlink(outside / "lock", images_ / ".lock");
  fs::create_symlink(outside / "list", images_ / "current_new.xml");
  auto storage = Open();
  Deliver(*storage, Feed("best", {"url=\"http://h/p/a_M\""}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "lock")));
  EXPECT_EQ(ReadFile(outside / "list"), "user's");
  EXPECT_FALSE(fs::is_symlink(images_ / ".lock"));
  EXPECT_NE(ReadFile(images_ / "current.xml").find("a_XL"), std::string::npos);
  const std::string log = ReadFile(log_);
  EXPECT_NE(log.find("Removed a link in place of " + WithSeparator(images_) + ".lock"), std::string::npos) << log;
  EXPECT_NE(log.find("Removed a link in place of " + WithSeparator(images_) + "current_new.xml"), std::string::npos);
}
#endif

TEST_F(StorageTest, AFeedThatDoesNotParseChangesNothing) {
  ServeFeed("<best><image url=\"http://h/a_M\"></best>");
  WriteFile(images_ / "current.xml", ListFile("top", {"http://h/old_XL"}));
  WriteFile(images_ / "old", "cached");
  settings_->autodownload = true;
  auto storage = Open();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(images_ / "current_new.xml") || !service_->Requests().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(ReadFile(images_ / "current.xml").find("old_XL"), std::string::npos);
  EXPECT_FALSE(fs::exists(images_ / "previous.xml"));
  EXPECT_EQ(Shown(*storage, 1), std::vector<std::string>{"old"});
}

TEST_F(StorageTest, RefreshKeepsFivePhotosAheadInBatchesOfTen) {
  std::vector<std::string> urls;
  std::vector<std::string> images;
  for (int i = 0; i < 20; ++i) {
    const std::string url = "http://127.0.0.1:9/p/n" + std::to_string(i) + "_";
    images.push_back("url=\"" + url + "M\"");
    urls.push_back(url + "XL");  // as stored and queued
  }
  auto storage = Open();
  // The worker is stopped so the queue keeps what the refresh hands over.
  storage->Downloader().Stop();
  Deliver(*storage, Feed("best", images));
  settings_->autodownload = true;
  CItemPtr item;
  bool fromDefault = false;
  storage->GetNextImage(item, fromDefault);
  EXPECT_FALSE(item);
  // Ten photos went to the queue; with them on their way the next refreshes add none.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(storage->Downloader().AddJob(PhotoJob(urls[i]))) << i;
  }
  EXPECT_TRUE(storage->Downloader().AddJob(PhotoJob(urls[10])));
  storage->GetNextImage(item, fromDefault);
  EXPECT_TRUE(storage->Downloader().AddJob(PhotoJob(urls[11])));
}

// The outcomes of a list check: each ends with the event signalled.
TEST_F(StorageTest, CheckOutcomes) {
  struct Case {
    const char* what;
    int countdown;             // the process-wide countdown before the check
    int photos;                // served photos 1..n
    std::vector<int> cached;   // already in the image folder
    bool servePhotos;          // the "_XL" files the list asks for exist
    CollectionKind collection;
    std::u16string login;
    std::string feed;          // served instead of the service's own feeds when set
    bool result;
    int countdownAfter;        // -1: not checked
  } cases[] = {
      {"five photos arrive", 5, 20, {}, true, CollectionKind::top, u"", "", true, 0},
      {"five photos are cached already", 5, 6, {1, 2, 3, 4, 5, 6}, true, CollectionKind::top, u"", "",
       true, 5},
      {"after the countdown, the queue runs empty", 0, 3, {}, true, CollectionKind::user, u"anna.k", "",
       true, -1},
      // Must fail:
      {"the feed is refused (unknown user)", 5, 3, {}, true, CollectionKind::user, u"nobody here", "",
       false, 5},
      {"every photo download fails", 5, 3, {}, false, CollectionKind::top, u"", "", false, 5},
      {"no photo can be queued", 5, 0, {}, true, CollectionKind::top, u"",
       Feed("best", {"url=\"http://127.0.0.1/photos/\""}), false, 5},
  };
  for (const Case& c : cases) {
    fs::remove_all(images_);
    fs::create_directories(images_);
    fs::remove_all(served_);
    photo_storage_testing::SetCheckCountdown(c.countdown);
    if (c.feed.empty()) {
      Serve(c.photos);
    } else {
      ServeFeed(c.feed);
    }
    if (!c.servePhotos) {
      for (int i = 1; i <= c.photos; ++i) {
        fs::remove(served_ / (std::to_string(i) + "_XL"));
        fs::remove(served_ / (std::to_string(i) + "_XL.jpg"));
      }
    }
    for (int i : c.cached) WriteFile(images_ / std::to_string(i), "cached");
    settings_->autodownload = true;
    settings_->collection = c.collection;
    settings_->login = c.login;
    auto storage = Open(true);
    EXPECT_EQ(CheckOutcome(*storage), c.result) << c.what;
    if (c.countdownAfter >= 0) {
      EXPECT_EQ(photo_storage_testing::CheckCountdown(), c.countdownAfter) << c.what;
    }
    if (c.collection == CollectionKind::user) {
      EXPECT_EQ(service_->Requests().at(0).path,
                "/export/scr-photos.xml?author=" + WideToUtf8(PercentEncodeQueryValue(c.login)))
          << c.what;
    }
    if (c.result && c.cached.empty()) {
      EXPECT_TRUE(fs::exists(images_ / "current.xml")) << c.what;
      EXPECT_TRUE(fs::exists(images_ / "1")) << c.what;
    }
  }
}

TEST_F(StorageTest, CheckWithoutAFeedToFetchEndsAtOnce) {
  auto storage = Open(true);
  EXPECT_TRUE(storage->CheckEvent()->IsSet());
  EXPECT_FALSE(storage->CheckResult());
}

}  // namespace
