// The folder source: what a walk lists, and the photo storage showing a folder's
// photos end to end (read in place, shuffled per pass, walked again, never changed).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "catalogue/photo_storage.h"
#include "settings/saver_settings.h"
#include "sources/folder/folder_source.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;
using platform::WideToUtf8;
using test_support::WriteFile;

using test_support::WaitUntil;

// The first bytes of each format the walk recognises.
const std::string kJpeg = test_support::TestPhotoJpeg(1, "XL");
// Zero padding brings this to 32 bytes (8 + 24). There is no image behind the leading bytes, so it
// serves only for recognition.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');
const std::string kGif = "GIF89a" + std::string(16, '\0');
const std::string kBmp = "BM" + std::string(30, '\0');

// Collects what a walk hands over, as the storage would.
class Collector final : public SourceFetcher {
 public:
  // Makes no request and leaves the body as it is; the walk tests take their results from Found
  // alone.
  int Fetch(const SourceRequest&, std::string&) override { return 0; }
  // A negative limit never stops. Otherwise this turns true with the photo that reaches the limit
  // and stays true, since the set only grows.
  bool Stopping() const override { return stopAfter_ >= 0 && static_cast<int>(found.size()) >= stopAfter_; }
  void Found(SourcePhoto photo) override { found.insert(photo.url); }
  void StopAfter(int count) { stopAfter_ = count; }
  std::set<std::string> found;

 private:
  int stopAfter_ = -1;
};

// Names, sizes and times of everything below root: what a walk must leave as it was.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Tree(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> tree;
  // The iterator doesn't descend into directory symlinks by default, so a link back up the tree
  // can't make this loop endless.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    // The error_code overloads keep a dangling link or a pipe from throwing; an entry that is no
    // regular file counts as size 0.
    std::error_code error;
    const auto size = it->is_regular_file(error) ? it->file_size(error) : 0;
    // A write time read through a link would be its target's, and a dangling link has none, so
    // links get a fixed empty time.
    tree[it->path().string()] = {size, fs::symlink_status(it->path()).type() == fs::file_type::symlink
                                           ? fs::file_time_type{}
                                           : it->last_write_time(error)};
  }
  return tree;
}

class FolderSourceTest : public ::testing::Test {
 protected:
  // The file has to exist before canonical can resolve it. The resolved path is returned so that
  // expectations hold even where the temporary directory is itself reached through a link.
  std::string Add(const std::string& relative, const std::string& bytes) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
    return fs::canonical(path).string();
  }
  // The photos arrive in the collector while FetchList runs; only the outcome is returned, and
  // what FetchList leaves in rest is ignored.
  SourceOutcome WalkOf(const std::vector<fs::path>& folders, Collector& collector) {
    std::vector<platform::WString> wide;
    for (const fs::path& folder : folders) wide.push_back(Utf8ToWide(folder.string()));
    FolderSource source(wide);
    SourceList rest;
    return source.FetchList(collector, rest);
  }
  test_support::TempDir dir_;
};

TEST_F(FolderSourceTest, AWalkListsPhotosByTheirBytesAndPassesByWhatIsNoPhoto) {
  std::set<std::string> photos = {
      Add("p/a.jpg", kJpeg),           Add("p/b.PNG", kPng),  Add("p/nested/deeper/c.gif", kGif),
      Add("p/no-extension", kBmp),     Add("p/d.txt", kJpeg),  // the bytes decide, not the name
  };
  Add("p/text.jpg", "not a photo at all");
  Add("p/empty.jpg", "");
  // Real photo bytes, yet absent from the expected set: a leading dot on the file, or on a folder
  // above it, keeps a photo out.
  Add("p/.hidden.jpg", kJpeg);
  Add("p/.hidden-folder/e.jpg", kJpeg);
  // Not below a walked folder: it can be reached only through the link made in p, and is expected
  // under its real path.
  Add("outside/f.jpg", kJpeg);
  photos.insert(fs::canonical(dir_ / "outside/f.jpg").string());
  fs::create_directory_symlink(dir_ / "outside", dir_ / "p/link-to-outside");
  fs::create_directory_symlink(dir_ / "p", dir_ / "p/nested/loop-back-up");  // a loop ends
  fs::create_symlink(dir_ / "p/a.jpg", dir_ / "p/same-photo-again.jpg");    // listed once
  fs::create_symlink(dir_ / "p/gone.jpg", dir_ / "p/dangling.jpg");
  ASSERT_EQ(::mkfifo((dir_ / "p/pipe.jpg").c_str(), 0600), 0);  // never opened: it would block
  // Deeper than the bound: left out.
  fs::path deep = dir_ / "p";
  // The <= makes one level more than the bound allows, while the loop below makes exactly the
  // bound. With a bound of 3 that would be d/d/d/d, left out, against b/b/b, listed.
  for (int i = 0; i <= kMaxFolderDepth; ++i) deep /= "d";
  Add(fs::relative(deep / "too-deep.jpg", dir_.path()).string(), kJpeg);
  fs::path bound = dir_ / "p";
  for (int i = 0; i < kMaxFolderDepth; ++i) bound /= "b";
  photos.insert(Add(fs::relative(bound / "at-the-bound.jpg", dir_.path()).string(), kJpeg));
  // Taken once the whole tree is built, so any difference later comes from the walk.
  const auto before = Tree(dir_.path());

  Collector collector;
  // The second folder lies inside the first, so c.gif is within reach of both and must still be
  // listed once.
  const SourceOutcome outcome = WalkOf({dir_ / "p", dir_ / "p/nested"}, collector);
  EXPECT_EQ(outcome.problem, SourceProblem::none) << outcome.detail;
  std::set<std::string> found;
  // Resolving merges different paths to one file, which would hide a photo listed again through a
  // link. The size check therefore uses the unresolved set.
  for (const std::string& url : collector.found) found.insert(fs::canonical(url).string());
  EXPECT_EQ(collector.found.size(), photos.size()) << "each photo once";
  EXPECT_EQ(found, photos);
  EXPECT_EQ(Tree(dir_.path()), before) << "a walk changes nothing";
}

TEST_F(FolderSourceTest, WhatAWalkOfNothingSays) {
  fs::create_directories(dir_ / "empty");
  Add("only-text/readme.txt", "text");
  struct Case {
    const char* what;
    std::vector<fs::path> folders;
    // Unreachable is expected only where no given folder can be read; a single readable one, even
    // empty, turns the answer into noPhotos.
    SourceProblem problem;
  } cases[] = {
      {"no folder", {}, SourceProblem::unreachable},
      {"a folder that is gone", {dir_ / "gone"}, SourceProblem::unreachable},
      {"a file, not a folder", {dir_ / "only-text/readme.txt"}, SourceProblem::unreachable},
      {"an empty folder", {dir_ / "empty"}, SourceProblem::noPhotos},
      {"a folder without photos", {dir_ / "only-text"}, SourceProblem::noPhotos},
      {"one gone, one empty", {dir_ / "gone", dir_ / "empty"}, SourceProblem::noPhotos},
  };
  for (const Case& c : cases) {
    Collector collector;
    EXPECT_EQ(WalkOf(c.folders, collector).problem, c.problem) << c.what;
    EXPECT_TRUE(collector.found.empty()) << c.what;
  }
}

TEST_F(FolderSourceTest, AFolderOfAHundredThousandEntriesIsWalkedAndAStopEndsTheWalk) {
  const fs::path big = dir_ / "big";
  fs::create_directories(big);
  constexpr int kEntries = 100'000;
  for (int i = 0; i < kEntries; ++i) {
    // Every thousandth file, from f0 to f99000, holds a photo, which makes 100; the others hold a
    // single byte under the same extension.
    std::ofstream(big / ("f" + std::to_string(i) + ".jpg")) << (i % 1000 == 0 ? kJpeg : "x");
  }
  Collector all;
  EXPECT_EQ(WalkOf({big}, all).problem, SourceProblem::none);
  EXPECT_EQ(all.found.size(), static_cast<std::size_t>(kEntries / 1000));
  Collector stopped;
  // The third photo makes Stopping true, so a count of exactly 3 means that the walk asks again
  // before it hands over another.
  stopped.StopAfter(3);
  static_cast<void>(WalkOf({big}, stopped));
  EXPECT_EQ(stopped.found.size(), 3u) << "the walk ends at the first look after the stop";
}

// The storage with the folder source, end to end on the worker.
class FolderStorageTest : public FolderSourceTest {
 protected:
  void SetUp() override {
    // Must come before settings_ is constructed, because constructing the settings reads the store
    // this variable points to.
    test_support::SetVariable("PHOTOSCR_REGISTRY_HKCU", (dir_ / "hkcu.sqlite").string());
    fs::create_directories(images_);
    settings_.emplace();
    settings_->autodownload = false;  // folders are walked whatever it says
    settings_->source = SourceKind::folders;
    settings_->folders = {Utf8ToWide((dir_ / "photos").string())};
  }
  // Both folder arguments are the same here, so there is no separate default list. Add the photos
  // before calling this, since the first walk starts from Initialize.
  std::unique_ptr<CPhotoStorage> Open() {
    auto storage = std::make_unique<CPhotoStorage>();
    // Appending an empty component leaves a trailing separator on the folder path.
    const platform::WString images = Utf8ToWide((images_ / "").string());
    EXPECT_TRUE(storage->Initialize(images, images, &*settings_, false));
    return storage;
  }
  // The paths of the next count photos; "-" for none.
  std::vector<std::string> Shown(CPhotoStorage& storage, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      CItemPtr item;
      bool fromDefault = false;
      storage.GetNextImage(item, fromDefault);
      paths.push_back(item ? WideToUtf8(storage.PhotoPath(item->location, fromDefault)) : "-");
    }
    return paths;
  }
  // Initialised from dir_, which is safe because the base class's members are constructed first.
  fs::path images_ = dir_ / "data" / "images";
  // Optional so that construction can wait for SetUp. The storage is handed a pointer to it, so it
  // has to outlive the storage.
  std::optional<SaverSettings> settings_;
};

TEST_F(FolderStorageTest, PhotosShowInPlaceEachOncePerPassInANewOrderAndAreNeverTouched) {
  std::set<std::string> photos;
  for (int i = 0; i < 12; ++i) photos.insert(Add("photos/p" + std::to_string(i) + ".jpg", kJpeg));
  const auto before = Tree(dir_ / "photos");
  auto storage = Open();
  ASSERT_TRUE(WaitUntil([&] { return storage->TakeFeedOutcome() == FeedOutcome::arrived; }));
  std::vector<std::string> passes[3];
  for (auto& pass : passes) {
    // Twelve calls for twelve photos make exactly one pass, so the three rounds line up with the
    // pass boundaries.
    pass = Shown(*storage, 12);
    EXPECT_EQ(std::set<std::string>(pass.begin(), pass.end()), photos) << "each photo once per pass";
  }
  // Fails only if all three passes came in one order, so a shuffle that happens to repeat once is
  // tolerated.
  EXPECT_TRUE(passes[0] != passes[1] || passes[1] != passes[2]) << "each pass in an order of its own";
  // A photo that does not decode is passed by for the run, and its file stays.
  CItemPtr item;
  bool fromDefault = false;
  // The 37th call, so this photo opens the fourth pass.
  storage->GetNextImage(item, fromDefault);
  ASSERT_TRUE(item);
  const std::string broken = WideToUtf8(storage->PhotoPath(item->location, fromDefault));
  storage->SetAside(*item, fromDefault);
  // Eleven photos are left, so 22 calls cover the rest of this pass and one whole pass more.
  const std::vector<std::string> after = Shown(*storage, 22);
  EXPECT_EQ(std::count(after.begin(), after.end(), broken), 0);
  EXPECT_EQ(Tree(dir_ / "photos"), before) << "nothing in the folder changed";
  EXPECT_TRUE(fs::is_empty(images_)) << "nothing cached, no list written";
  // Walked again: a new photo joins, the set-aside one stays out.
  const std::string added = Add("photos/new.jpg", kJpeg);
  storage->RequestFeed();
  ASSERT_TRUE(WaitUntil([&] { return storage->TakeFeedOutcome() == FeedOutcome::arrived; }));
  // Twelve again make a full pass: the original 12, less the one set aside, plus the new one.
  const std::vector<std::string> next = Shown(*storage, 12);
  EXPECT_EQ(std::count(next.begin(), next.end(), added), 1);
  EXPECT_EQ(std::count(next.begin(), next.end(), broken), 0);
}

TEST_F(FolderStorageTest, NoPhotoInTheFoldersIsAFailedListAndTheDefaultListShows) {
  // Makes the folder exist and be readable, so the failure comes from finding no photo.
  Add("photos/readme.txt", "text");
  const fs::path defaults = dir_ / "defaults";
  fs::create_directories(defaults);
  WriteFile(defaults / "default.xml",
            "<?xml version=\"1.0\"?><collection name=\"default\"><image url=\"http://h/d_XL\"/></collection>");
  // The list's address ends in d_XL while the file is named d: the size suffix is no part of the
  // local name.
  WriteFile(defaults / "d", kJpeg);
  auto storage = std::make_unique<CPhotoStorage>();
  EXPECT_TRUE(storage->Initialize(Utf8ToWide((images_ / "").string()), Utf8ToWide((defaults / "").string()),
                                  &*settings_, false));
  ASSERT_TRUE(WaitUntil([&] { return storage->TakeFeedOutcome() == FeedOutcome::failed; }));
  CItemPtr item;
  bool fromDefault = false;
  storage->GetNextImage(item, fromDefault);
  ASSERT_TRUE(item);
  EXPECT_TRUE(fromDefault);
  EXPECT_EQ(fs::path(WideToUtf8(storage->PhotoPath(item->location, fromDefault))), defaults / "d");
}

}  // namespace
