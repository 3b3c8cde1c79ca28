/*
 * Exercises the application log against real files in a temporary directory, with a clock the
 * tests move by hand. The fixture gives each log a callback that reads its time field, so a test
 * initialises a log, writes, advances the time and then calls the size check to provoke rotation
 * into the backup file. Results are judged by the exact bytes on disk, captured standard error or
 * the text built for an exception. The exception text is tested without a log, and the shared log
 * instance gets its own test because its state outlives the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics/app_log.h"
#include "diagnostics/report.h"
#include "platform/files.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// 7 March 2008 09:05:03 UTC.
constexpr std::time_t kMarch7 = 1204880703;

class AppLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected lines are spelled out in UTC, so the zone is set before a log formats a time;
    // the tzset call makes the C runtime pick up the changed variable.
    test_support::SetVariable("TZ", "UTC");
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
  }

  TAppLogImpl MakeLog() {
    // The callback captures the fixture, not a copy of the time, so a later change to now_ is seen
    // by a log that already exists. The log must therefore not outlive the fixture.
    return TAppLogImpl([this] { return now_; });
  }

  void InitIn(TAppLogImpl& log, std::int32_t max_size = kLogMaxSize) {
    log.Init(kLogFileName, platform::Utf8ToWide(dir_.path().string()), max_size, kLogLevelMask);
  }

  std::filesystem::path LogFile() const { return dir_ / "ScreenSaver.log"; }
  std::filesystem::path Backup() const { return dir_ / "ScreenSaver.old.log"; }

  TempDir dir_;
  std::time_t now_ = kMarch7;
};

TEST_F(AppLogTest, LineCarriesTimeTwoBlanksAndLevelPrefix) {
  struct Case {
    std::int32_t level;
    const char* expected;  // empty: nothing written
  } cases[] = {
      {8, "07.03.08 09:05:03  Error: text\n"},
      {4, "07.03.08 09:05:03  Error: text\n"},
      {16, "07.03.08 09:05:03  Warning: text\n"},
      {32, "07.03.08 09:05:03  Warning: text\n"},
      {256, "07.03.08 09:05:03  text\n"},
      {2, "07.03.08 09:05:03  text\n"},
      {1024, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Writes append, so without this the second case would read the first case's line as well.
    std::filesystem::remove(LogFile());
    TAppLogImpl log = MakeLog();
    InitIn(log);
    log.Write(c.level, "text\n");
    EXPECT_EQ(ReadFile(LogFile()), c.expected);
  }
}

TEST_F(AppLogTest, InitNormalisesTheFolderAndKeepsTheDefaultsBefore) {
  TAppLogImpl log = MakeLog();
  EXPECT_FALSE(log.IsInitialized());
  // Before Init, levels 8 and 4 already count as enabled while 256 does not; the mask 511 passed
  // below covers bits 0 to 8 and so turns 256 on.
  EXPECT_TRUE(log.IsEnabled(8));
  EXPECT_TRUE(log.IsEnabled(4));
  EXPECT_FALSE(log.IsEnabled(256));

  // Either separator in, the platform's own out.
  platform::WString expected = u"/tmp/logs/a.log";
  for (char16_t& c : expected) {
    if (c == u'/') c = platform::kPathSeparator;
  }
  log.Init(u"a.log", u"/tmp\\logs", 0, 511);
  EXPECT_EQ(log.Path(), expected);
  log.Init(u"a.log", u"/tmp/logs/", 0, 511);
  EXPECT_EQ(log.Path(), expected);
  // With no folder the path is the bare file name: a separator put in front would point at the
  // root directory.
  log.Init(u"a.log", u"", 0, 511);
  EXPECT_EQ(log.Path(), u"a.log");
  EXPECT_TRUE(log.IsInitialized());
  EXPECT_TRUE(log.IsEnabled(256));
}

// The log folder is usually below the user's profile, whose name may be in any
// script: the file is reached through the wide path, never an 8-bit one.
TEST_F(AppLogTest, FolderWithANameOutsideTheAnsiCodePage) {
  const std::filesystem::path folder = dir_.path() / std::filesystem::path(u8"Фото 写真");
  std::filesystem::create_directory(folder);
  TAppLogImpl log = MakeLog();
  const std::u8string utf8 = folder.u8string();
  // The limit of 10 is below the 25 bytes of the one line written (17 of time, 2 blanks, 6 of
  // text), so the first check that is due rotates it.
  log.Init(kLogFileName, platform::Utf8ToWide(std::string(utf8.begin(), utf8.end())), 10, kLogLevelMask);
  log.Write(256, "first\n");
  EXPECT_EQ(ReadFile(folder / "ScreenSaver.log"), "07.03.08 09:05:03  first\n");
  now_ += 61;
  log.CheckSize();
  EXPECT_EQ(ReadFile(folder / "ScreenSaver.old.log"), "07.03.08 09:05:03  first\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "ScreenSaver.log"));
}

TEST_F(AppLogTest, WritingBeforeInitOrIntoAMissingFolderCreatesNothing) {
  TAppLogImpl log = MakeLog();
  log.Write(8, "dropped\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // Neither Init nor Write may create the missing folder; the directory above it has to stay
  // empty.
  log.Init(kLogFileName, platform::Utf8ToWide((dir_ / "missing").string()), kLogMaxSize, 511);
  log.Write(8, "dropped\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(AppLogTest, SizeCheckIsThrottledToOncePerMinute) {
  TAppLogImpl log = MakeLog();
  InitIn(log, 10);  // Init checks once: the file does not exist yet
  WriteFile(LogFile(), std::string(11, 'x'));

  now_ += 59;
  log.CheckSize();
  EXPECT_TRUE(std::filesystem::exists(LogFile())) << "checked 59 s after the last check";

  // Exactly 60 s after the check in Init, the next one is due. The skipped call at 59 s must not
  // restart the interval, or this call would come only 1 s into a new one.
  now_ += 1;
  log.CheckSize();
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  EXPECT_EQ(ReadFile(Backup()), std::string(11, 'x'));
}

TEST_F(AppLogTest, AClockSetBackChecksAtOnce) {
  TAppLogImpl log = MakeLog();
  InitIn(log, 10);
  WriteFile(LogFile(), std::string(11, 'x'));
  // The elapsed time is now -1 s, which a plain "less than 60" test would treat as too early,
  // leaving the log unchecked until the clock caught up.
  now_ -= 1;
  log.CheckSize();
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(AppLogTest, RotatesOnlyAboveTheLimitAndReplacesTheOldBackup) {
  TAppLogImpl log = MakeLog();
  InitIn(log);
  WriteFile(Backup(), "older backup");
  WriteFile(LogFile(), std::string(kLogMaxSize, 'a'));
  now_ += 60;
  log.CheckSize();
  EXPECT_TRUE(std::filesystem::exists(LogFile())) << "exactly at the limit stays";

  WriteFile(LogFile(), std::string(kLogMaxSize + 1, 'b'));
  // The check that left the file alone also started a new interval, so the clock must move again
  // before the next one counts.
  now_ += 60;
  log.CheckSize();
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  EXPECT_EQ(std::filesystem::file_size(Backup()), static_cast<std::uintmax_t>(kLogMaxSize + 1));

  // Rotation leaves no log file behind; the next write creates it. Two steps of 60 s from 09:05:03
  // give the 09:07:03 expected here.
  log.Write(256, "fresh\n");
  EXPECT_EQ(ReadFile(LogFile()), "07.03.08 09:07:03  fresh\n");
}

TEST_F(AppLogTest, TheProgramsLogRotatesOnceItGrowsPastEightMebibytes) {
  ASSERT_EQ(kLogMaxSize, 8388608) << "the limit both start-up paths pass";
  TAppLogImpl log = MakeLog();
  InitIn(log, kLogMaxSize);
  WriteFile(LogFile(), std::string(8388608 - 5, 'a'));
  log.Write(256, "x\n");  // 21 bytes with the time stamp: 8388608 + 16 in all
  now_ += 60;
  log.CheckSize();
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  // The backup holds the whole file, including the line that crossed the limit: 8388608 - 5 + 21
  // bytes.
  EXPECT_EQ(std::filesystem::file_size(Backup()), 8388608u + 16);

  WriteFile(LogFile(), std::string(8388608 - 21, 'b'));
  log.Write(256, "x\n");  // exactly 8388608 bytes
  now_ += 60;
  log.CheckSize();
  EXPECT_EQ(std::filesystem::file_size(LogFile()), 8388608u) << "exactly at the limit stays";
}

TEST_F(AppLogTest, AFolderThatCannotBeWrittenIsNamedOnceOnStandardError) {
  WriteFile(dir_ / "not-a-folder", "x");
  // Two ways to fail: a folder that does not exist, and a path whose last part is a regular file.
  for (const std::filesystem::path& folder : {dir_ / "missing", dir_ / "not-a-folder"}) {
    // A new log for each folder, since the message is expected once per log and the second folder
    // needs its own.
    TAppLogImpl log = MakeLog();
    log.Init(kLogFileName, platform::Utf8ToWide(folder.string()), kLogMaxSize, kLogLevelMask);
    testing::internal::CaptureStderr();
    log.Write(8, "dropped\n");
    log.Write(256, "dropped too\n");
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string start = "photoscr: cannot write the log in the data folder " + folder.string() +
                              static_cast<char>(platform::kPathSeparator) + ": ";
    // One line: the folder, then the system's reason.
    EXPECT_EQ(printed.rfind(start, 0), 0u) << printed;
    // More than the start plus a line feed means that some reason text follows the folder.
    EXPECT_GT(printed.size(), start.size() + 1) << printed;
    // The first line feed is also the last character, so the two failed writes together printed a
    // single line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "not-a-folder"));
  }
}

#ifndef _WIN32
// A link in the log's place, to a file or to nothing: the target outside is neither
// made nor written; the link goes, one line says so, and the log starts afresh.
TEST_F(AppLogTest, ALinkInPlaceOfTheLogIsRemovedNotFollowed) {
  const std::filesystem::path outside = dir_ / "outside";
  std::filesystem::create_directories(outside);
  WriteFile(outside / "file", "user's");
  for (const char* target : {"file", "missing"}) {
    SCOPED_TRACE(target);
    // Removes the regular log left by the previous round; create_symlink fails if the name is
    // taken.
    std::filesystem::remove(LogFile());
    std::filesystem::create_symlink(outside / target, LogFile());
    TAppLogImpl log = MakeLog();
    InitIn(log);
    log.Write(8, "text\n");
    EXPECT_EQ(ReadFile(outside / "file"), "user's");
    EXPECT_FALSE(std::filesystem::exists(outside / "missing"));
    // is_symlink looks at the entry itself, whereas exists would follow a link to its target.
    EXPECT_FALSE(std::filesystem::is_symlink(LogFile()));
    EXPECT_EQ(ReadFile(LogFile()),
              "07.03.08 09:05:03  Error: A link stood in place of the log file and was removed\n"
              "07.03.08 09:05:03  Error: text\n");
  }
}
#endif

TEST_F(AppLogTest, ZeroLimitNeverRotates) {
  TAppLogImpl log = MakeLog();
  InitIn(log, 0);
  WriteFile(LogFile(), std::string(100, 'x'));
  // An hour is far past the 60 s interval, so it is the zero limit and not the throttle that keeps
  // the file.
  now_ += 3600;
  log.CheckSize();
  EXPECT_TRUE(std::filesystem::exists(LogFile()));
}

TEST_F(AppLogTest, ReportLineNamesThreadMethodAndLine) {
  TAppLogImpl log = MakeLog();
  InitIn(log);
  // Called on the test's own thread, so the id in the line equals the one CurrentThreadId returns
  // below.
  diagnostics::WriteReport(&log, kLogError, "CPhotoStorage::OpenCollection", 327, "Unknown error");
  std::ostringstream expected;
  expected << "07.03.08 09:05:03  Error: <" << platform::CurrentThreadId()
           << "> CPhotoStorage::OpenCollection(327): Unknown error\n";
  EXPECT_EQ(ReadFile(LogFile()), expected.str());
}

// Turns a throwing function into its report text. The description is taken inside the handler
// because the exception is current only there; the last return makes a thrower that does not throw
// show up as a mismatch.
std::string Describe(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    return diagnostics::DescribeCurrentException();
  }
  return "nothing thrown";
}

TEST(ReportTest, HandlerTexts) {
  // Codes are printed in lower-case hex without padding: 12007 is 0x2ee7. The explicit
  // std::uint32_t matters, as handlers match by type without integer conversion; the plain int 42
  // below ends up as "Unknown error".
  EXPECT_EQ(Describe([] { throw std::uint32_t{12007}; }), "Failed with code = 0x2ee7");
  EXPECT_EQ(Describe([] { throw std::uint32_t{0x80070005}; }), "Failed with code = 0x80070005");
  EXPECT_EQ(Describe([] { throw std::runtime_error("bad thing"); }), "bad thing");
  EXPECT_EQ(Describe([] { throw 42; }), "Unknown error");
  // An empty source and message are left out of the brackets; when filled, as in the next case,
  // they follow the HRESULT in that order.
  EXPECT_EQ(Describe([] { throw TComError{0x80040154, "Class not registered", "", ""}; }),
            "Class not registered\n (_com_error: HRESULT=0x80040154)");
  EXPECT_EQ(Describe([] { throw TComError{0x1, "d", "Updater", "msg"}; }),
            "d\n (_com_error: HRESULT=0x1, source: 'Updater', message: 'msg')");
}

TEST_F(AppLogTest, SingletonReportsThroughTheMacrosOnlyWhenEnabled) {
  TAppLog* log = TAppLog::Instance();
  ASSERT_EQ(log, TAppLog::Instance());
  // Only kLogError is in the mask, so the kLogInfo report below is disabled and its text argument
  // must not be evaluated; the counter in the lambda would reveal it.
  log->Init(kLogFileName, platform::Utf8ToWide(dir_.path().string()), kLogMaxSize, kLogError);
  int built = 0;
  auto count = [&] { ++built; return "x"; };
  APP_REPORT(kLogInfo, "A::B", count());
  EXPECT_EQ(built, 0) << "text built for a disabled level";
  try {
    throw std::uint32_t{5};
  } APP_CATCH_REPORT("CDownloader::DownloadFile", " URL:http://h/p")
  std::string content = ReadFile(LogFile());
  // The thread id, source line and time vary from run to run, so only the fixed pieces around them
  // are searched for.
  EXPECT_NE(content.find("Error: <"), std::string::npos);
  EXPECT_NE(content.find("> CDownloader::DownloadFile("), std::string::npos);
  EXPECT_NE(content.find("): Failed with code = 0x5 URL:http://h/p\n"), std::string::npos);
  // The instance lives on after this test while the temporary directory does not, so it must not
  // keep a path into it.
  log->Init(kLogFileName, u"", 0, 12);  // leave the singleton pointing nowhere
}

TEST_F(AppLogTest, LinesFromManyThreadsNeverInterleave) {
  TAppLogImpl log = MakeLog();
  InitIn(log);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The letter index is captured by value because the loop changes it while threads run. The log
    // is captured by reference, which holds because every thread is joined before it goes out of
    // scope.
    threads.emplace_back([&log, t] {
      std::string line = std::string(100, char('a' + t)) + "\n";
      for (int i = 0; i < kLines; ++i) {
        // Runs the size check alongside writes from other threads. The 800 lines of 127 bytes come
        // to 101600, far below the limit, so no rotation can take lines out of the count.
        log.CheckSize();
        log.Write(8, line);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream content(ReadFile(LogFile()));
  std::string line;
  int count = 0;
  while (std::getline(content, line)) {
    ++count;
    // 19 characters of time and blanks, 7 of "Error: " and 100 letters. A failure here leaves the
    // test, which also protects the substr at 26 from a short line.
    ASSERT_EQ(line.size(), 19u + 7u + 100u);
    // Each thread writes a single letter, so a mixed line of the right length would still show
    // here.
    EXPECT_EQ(line.substr(26), std::string(100, line[26]));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
