// The platform pieces the photo cache writes its files with: the cache lock and
// the files opened without following a link.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/file_lock.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::FileLock;
using platform::OwnFile;

platform::WString Wide(const fs::path& path) { return platform::Utf8ToWide(path.string()); }

// A second holder is kept out for as long as the first holds the lock, also
// within one process (a lock taken shared would let it in), and gets it once the
// first lets go.
TEST(CacheLock, ASecondAcquireWaitsWhileTheFirstHolds) {
  test_support::TempDir dir;
  const platform::WString path = Wide(dir / ".lock");
  std::optional<FileLock> first = FileLock::Acquire(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(first->held());
  EXPECT_FALSE(FileLock::Acquire(path, std::chrono::milliseconds(0)).held());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FileLock::Acquire(path, std::chrono::milliseconds(60)).held());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60)) << "gave up early";
  bool asked = false;
  EXPECT_FALSE(FileLock::Acquire(path, std::chrono::seconds(30), [&] { return asked = true; }).held());
  EXPECT_TRUE(asked);
  first.reset();
  EXPECT_TRUE(FileLock::Acquire(path, std::chrono::milliseconds(0)).held());
}

TEST(OwnFile, NewFilesAreNewAndAppendsAppend) {
  test_support::TempDir dir;
  const platform::WString path = Wide(dir / "file");
  {
    OwnFile file = OwnFile::Open(path, OwnFile::Mode::createNew);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.Write("one ", 4));
    EXPECT_TRUE(file.Close());
  }
  EXPECT_FALSE(OwnFile::Open(path, OwnFile::Mode::createNew).ok()) << "a name in use is refused";
  {
    OwnFile file = OwnFile::Open(path, OwnFile::Mode::append);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.Write("two", 3));
  }
  EXPECT_EQ(test_support::ReadFile(dir / "file"), "one two");
  EXPECT_FALSE(OwnFile::Open(Wide(dir / "missing" / "file"), OwnFile::Mode::append).ok());
}

// A cache name of up to 255 units below the data folder passes Windows' default
// path limit of 260: such paths go to the system in their long form.
TEST(NativePath, PathsOfThreeHundredCharactersWork) {
  test_support::TempDir dir;
  platform::WString folder = Wide(dir.path()) + platform::kPathSeparator;
  folder += platform::WString(100, u'f') + platform::kPathSeparator;
  const platform::WString path = folder + platform::WString(300 - folder.size(), u'p');
  ASSERT_EQ(path.size(), 300u);
#ifdef _WIN32
  EXPECT_TRUE(platform::NativePath(path).wstring().starts_with(L"\\\\?\\")) << platform::NativePath(path);
  EXPECT_EQ(platform::NativePath(u"C:\\short").wstring(), L"C:\\short");
#endif
  ASSERT_TRUE(platform::CreateDirectories(folder));
  {
    OwnFile file = OwnFile::Open(path, OwnFile::Mode::createNew);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.Write("12345", 5));
  }
  EXPECT_TRUE(platform::FileExists(path));
  EXPECT_EQ(platform::FileSize(path), 5u);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_TRUE(platform::WriteFileAtomically(path, bytes));
  EXPECT_EQ(platform::FileSize(path), 3u);
  EXPECT_TRUE(FileLock::Acquire(path + u".lock", std::chrono::milliseconds(0)).held());
  std::error_code error;
  EXPECT_TRUE(fs::remove(platform::NativePath(path), error)) << error.message();
}

// The first bytes of a file, read with one open: as many as the file has up to the
// buffer's size, none for what is not a readable file; the file is left as it was.
TEST(ReadFileHead, ReadsTheStartOfAFileAndNothingOfWhatIsNone) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "long", std::string("\xFF\xD8\xFF") + std::string(61, 'x'));
  test_support::WriteFile(dir / "short", "GIF");
  test_support::WriteFile(dir / "empty", "");
  fs::create_directories(dir / "folder");
  struct Case {
    const char* name;
    std::size_t expected;
    const char* start;
  } cases[] = {
      {"long", 16, "\xFF\xD8\xFFxxxxxxxxxxxxx"},
      {"short", 3, "GIF"},
      {"empty", 0, ""},
      {"missing", 0, ""},  // must fail: nothing there
      {"folder", 0, ""},   // must fail: not a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t head[16] = {};
    const std::size_t got = platform::ReadFileHead(dir / c.name, head);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head), got), c.start);
  }
  EXPECT_EQ(test_support::ReadFile(dir / "long").size(), 64u);
}

#ifndef _WIN32
// A FIFO put where a photo was listed: the look at its first bytes must not wait for
// a writer that never comes.
TEST(ReadFileHead, AFifoGivesNothingAtOnce) {
  test_support::TempDir dir;
  const fs::path fifo = dir / "photo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::uint8_t head[16] = {};
  EXPECT_EQ(platform::ReadFileHead(fifo, head), 0u);
}

// Symbolic links are made here with the system's own call; Windows' reparse points
// take the same path through FILE_FLAG_OPEN_REPARSE_POINT.
TEST(OwnFile, NoOpenFollowsALinkAndOnlyTheLinkIsRemoved) {
  test_support::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  test_support::WriteFile(outside / "target", "user's");
  const fs::path data = dir / "data";
  fs::create_directories(data);
  struct Case {
    const char* what;
    fs::path target;  // where the link points
  } cases[] = {
      {"to a file", outside / "target"},
      {"to a missing file", outside / "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path link = data / "link";
    fs::remove(link);
    fs::create_symlink(c.target, link);
    EXPECT_TRUE(platform::IsLink(Wide(link)));
    EXPECT_FALSE(OwnFile::Open(Wide(link), OwnFile::Mode::createNew).ok());
    EXPECT_FALSE(OwnFile::Open(Wide(link), OwnFile::Mode::append).ok());
    EXPECT_FALSE(FileLock::Acquire(Wide(link), std::chrono::milliseconds(0)).held());
    EXPECT_TRUE(platform::WriteFileAtomically(Wide(link), std::span<const std::uint8_t>()));
    EXPECT_FALSE(platform::IsLink(Wide(link))) << "replaced, not followed";
    EXPECT_EQ(test_support::ReadFile(outside / "target"), "user's");
    EXPECT_FALSE(fs::exists(outside / "new"));
    fs::remove(link);
    fs::create_symlink(c.target, link);
    EXPECT_TRUE(platform::RemoveLink(Wide(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(test_support::ReadFile(outside / "target"), "user's");
  }
  EXPECT_FALSE(platform::RemoveLink(Wide(outside / "target"))) << "a plain file is no link";
  EXPECT_TRUE(fs::exists(outside / "target"));
}
#endif

}  // namespace
