// The settings record: defaults, clamps and text forms on load, what a save writes.

#include "settings/saver_settings.h"

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "diagnostics/app_log.h"

#include "settings_fixture.h"

namespace settings_test {
namespace {

using platform::kHkeyCurrentUser;
using platform::kRegDword;
using platform::kRegSz;

// Checks the settings record against the raw store in both directions: bytes planted with Store
// are seen through a newly built SaverSettings, and what Save writes is seen through Stored.
// Building a SaverSettings loads it, so a second object serves as the reload, and whatever the
// store lacks falls back to the values in ExpectDefaults. Outside Windows, further tests damage
// the store's file or kill a process while it saves, then check what the next load finds.
class SaverSettingsTest : public StoreTest {
 protected:
  // Writes past the record, so a test can plant types, lengths and numbers that Save would not
  // produce.
  static void Store(const char16_t* name, std::uint32_t type, const std::string& bytes) {
    SetRaw(kHkeyCurrentUser, kSettingsKeyPath, name, type, bytes);
  }
  // An absent value gives nullopt, which is different from a value without data: an empty login is
  // present with zero bytes.
  static std::optional<RawValue> Stored(const char16_t* name) { return GetRaw(kHkeyCurrentUser, kSettingsKeyPath, name); }
};

// Shared by the missing key and the damaged store, which must give the same record. The checks are
// EXPECTs, so a failure shows every field that is off and not just the first.
void ExpectDefaults(const SaverSettings& s) {
  EXPECT_EQ(s.collection, CollectionKind::top);
  EXPECT_EQ(s.login, u"");
  EXPECT_EQ(s.delay, 8);
  EXPECT_TRUE(s.stretch);
  EXPECT_FALSE(s.showadult);
  EXPECT_TRUE(s.autodownload);
  EXPECT_TRUE(s.autoproxy);
  EXPECT_TRUE(s.useallmonitors);
  EXPECT_FALSE(s.permonitor);
  EXPECT_FALSE(s.softbackground);
  EXPECT_FALSE(s.caption);
}

TEST_F(SaverSettingsTest, NoKeyGivesDefaultsAndCreatesNothing) {
  ExpectDefaults(SaverSettings());
  // Loading only reads: the defaults are not written back to the store.
  EXPECT_FALSE(std::filesystem::exists(UserStore()));
}

// The collection is matched as a whole word in any case and needs its closing zero; anything else,
// such as best or users, gives top. A flag is on only when its number is 1, so stretch 2 turns off
// an option that is on by default, and a flag stored as text is ignored.
TEST_F(SaverSettingsTest, LoadTable) {
  // Delay is held between 3 and 30: 0 becomes 3 and 45 becomes 30. 0xFFFFFFFF is taken as -1 and
  // so ends at 3, not 30. Two bytes, 0c 00, are read as 12 with the missing high bytes as zero,
  // while eight bytes are too many and leave the default of 8.
  struct Case {
    const char* label;
    const char16_t* name;
    std::uint32_t type;
    std::string bytes;
    std::function<bool(const SaverSettings&)> holds;
  } cases[] = {
      {"USER", u"collection", kRegSz, Utf16Bytes(u"USER"), [](auto& s) { return s.collection == CollectionKind::user; }},
      {"new", u"collection", kRegSz, Utf16Bytes(u"new"), [](auto& s) { return s.collection == CollectionKind::new_; }},
      {"Top", u"collection", kRegSz, Utf16Bytes(u"Top"), [](auto& s) { return s.collection == CollectionKind::top; }},
      {"best", u"collection", kRegSz, Utf16Bytes(u"best"), [](auto& s) { return s.collection == CollectionKind::top; }},
      {"users", u"collection", kRegSz, Utf16Bytes(u"users"), [](auto& s) { return s.collection == CollectionKind::top; }},
      {"user without zero", u"collection", kRegSz, Utf16Bytes(u"user", 0),
       [](auto& s) { return s.collection == CollectionKind::top; }},
      {"empty collection", u"collection", kRegSz, "", [](auto& s) { return s.collection == CollectionKind::top; }},
      {"login", u"login", kRegSz, Utf16Bytes(u"Иван_1"), [](auto& s) { return s.login == u"Иван_1"; }},
      {"empty login", u"login", kRegSz, "", [](auto& s) { return s.login.empty(); }},
      {"delay 0", u"delay", kRegDword, DwordBytes(0), [](auto& s) { return s.delay == 3; }},
      {"delay 3", u"delay", kRegDword, DwordBytes(3), [](auto& s) { return s.delay == 3; }},
      {"delay 17", u"delay", kRegDword, DwordBytes(17), [](auto& s) { return s.delay == 17; }},
      {"delay 30", u"delay", kRegDword, DwordBytes(30), [](auto& s) { return s.delay == 30; }},
      {"delay 45", u"delay", kRegDword, DwordBytes(45), [](auto& s) { return s.delay == 30; }},
      {"delay -1", u"delay", kRegDword, DwordBytes(0xFFFFFFFF), [](auto& s) { return s.delay == 3; }},
      {"delay 2 bytes", u"delay", kRegDword, std::string("\x0c\x00", 2), [](auto& s) { return s.delay == 12; }},
      {"delay 8 bytes", u"delay", kRegDword, std::string(8, '\x02'), [](auto& s) { return s.delay == 8; }},
      {"stretch 2", u"stretch", kRegDword, DwordBytes(2), [](auto& s) { return !s.stretch; }},
      {"stretch 0", u"stretch", kRegDword, DwordBytes(0), [](auto& s) { return !s.stretch; }},
      {"showadult 1", u"showadult", kRegDword, DwordBytes(1), [](auto& s) { return s.showadult; }},
      {"showadult 2", u"showadult", kRegDword, DwordBytes(2), [](auto& s) { return !s.showadult; }},
      {"autodownload 0", u"autodownload", kRegDword, DwordBytes(0), [](auto& s) { return !s.autodownload; }},
      {"autoproxy 0", u"autoproxy", kRegDword, DwordBytes(0), [](auto& s) { return !s.autoproxy; }},
      {"useallmonitors 0", u"useallmonitors", kRegDword, DwordBytes(0), [](auto& s) { return !s.useallmonitors; }},
      {"permonitor 1", u"permonitor", kRegDword, DwordBytes(1), [](auto& s) { return s.permonitor; }},
      {"permonitor 2", u"permonitor", kRegDword, DwordBytes(2), [](auto& s) { return !s.permonitor; }},
      {"softbackground 1", u"softbackground", kRegDword, DwordBytes(1), [](auto& s) { return s.softbackground; }},
      {"caption 1", u"caption", kRegDword, DwordBytes(1), [](auto& s) { return s.caption; }},
      {"caption as text", u"caption", kRegSz, Utf16Bytes(u"1"), [](auto& s) { return !s.caption; }},
  };
  for (const Case& c : cases) {
    // Where the store is a file, this keeps one row's value from reaching the next. Removing a
    // file that is not there, as on the first row, is no error.
    std::filesystem::remove(UserStore());
    Store(c.name, c.type, c.bytes);
    // Built after Store, since the values are read at construction.
    const SaverSettings loaded;
    EXPECT_TRUE(c.holds(loaded)) << c.label;
  }
}

TEST_F(SaverSettingsTest, SaveWritesSixValuesAndLoadsBack) {
  SaverSettings s;
  // Each field set here differs from its default, so one that is not written or not read back
  // cannot pass unnoticed.
  s.collection = CollectionKind::user;
  s.login = u"Пётр";
  s.delay = 45;  // written unchanged, clamped on the next load
  s.stretch = false;
  s.autoproxy = false;
  s.autodownload = false;
  s.showadult = true;
  s.useallmonitors = false;
  s.Save();
  // Comparing the whole list also proves that nothing else was written, showadult and
  // useallmonitors included.
  EXPECT_EQ(ValueNames(kHkeyCurrentUser, kSettingsKeyPath),
            InStoreOrder({u"collection", u"login", u"stretch", u"delay", u"autoproxy", u"autodownload"}));
  EXPECT_EQ(Stored(u"collection"), (RawValue{kRegSz, Utf16Bytes(u"user")}));
  EXPECT_EQ(Stored(u"delay"), (RawValue{kRegDword, DwordBytes(45)}));
  EXPECT_EQ(Stored(u"autodownload"), (RawValue{kRegDword, DwordBytes(0)}));

  const SaverSettings loaded;
  EXPECT_EQ(loaded.collection, CollectionKind::user);
  EXPECT_EQ(loaded.login, u"Пётр");
  // The store holds 45, as checked above; the limit is applied on the way in, not by Save.
  EXPECT_EQ(loaded.delay, 30);
  EXPECT_FALSE(loaded.stretch);
  EXPECT_FALSE(loaded.autoproxy);
  EXPECT_FALSE(loaded.autodownload);
  EXPECT_FALSE(loaded.showadult) << "never written";
  EXPECT_TRUE(loaded.useallmonitors) << "never written";
}

// The display options are stored as 1 when on and removed when off, so a store that
// never turned them on keeps its six values.
TEST_F(SaverSettingsTest, DisplayOptionsAreStoredWhenOnAndRemovedWhenOff) {
  SaverSettings s;
  s.permonitor = true;
  s.caption = true;
  s.Save();
  // Softbackground is missing because it is off, and autodownload because it is on: that flag
  // works the other way round and is stored only when off.
  EXPECT_EQ(ValueNames(kHkeyCurrentUser, kSettingsKeyPath),
            InStoreOrder({u"collection", u"login", u"stretch", u"delay", u"autoproxy", u"permonitor", u"caption"}));
  EXPECT_EQ(Stored(u"permonitor"), (RawValue{kRegDword, DwordBytes(1)}));
  SaverSettings loaded;
  EXPECT_TRUE(loaded.permonitor);
  EXPECT_FALSE(loaded.softbackground);
  EXPECT_TRUE(loaded.caption);
  // One option goes from on to off and another from off to on. Save therefore has to remove a
  // value written earlier, not merely skip it, while caption passes through the load and the
  // second save unchanged.
  loaded.permonitor = false;
  loaded.softbackground = true;
  loaded.Save();
  EXPECT_FALSE(Stored(u"permonitor").has_value());
  EXPECT_EQ(Stored(u"softbackground"), (RawValue{kRegDword, DwordBytes(1)}));
  const SaverSettings again;
  EXPECT_FALSE(again.permonitor);
  EXPECT_TRUE(again.softbackground);
  EXPECT_TRUE(again.caption);
}

TEST_F(SaverSettingsTest, CollectionTextsAndEmptyLogin) {
  // The last row holds a number outside the listed kinds. Save writes top for it, the same
  // fallback that loading uses for an unknown text.
  struct Case {
    CollectionKind kind;
    std::u16string text;
  } cases[] = {{CollectionKind::top, u"top"}, {CollectionKind::new_, u"new"}, {CollectionKind::user, u"user"},
               {static_cast<CollectionKind>(7), u"top"}};
  for (const Case& c : cases) {
    SaverSettings s;
    s.collection = c.kind;
    s.Save();
    EXPECT_EQ(Stored(u"collection"), (RawValue{kRegSz, Utf16Bytes(c.text)}));
  }
  // No bytes at all, not even a closing zero; the load table shows that this reads back as an
  // empty login.
  EXPECT_EQ(Stored(u"login"), (RawValue{kRegSz, ""})) << "an empty login is an empty REG_SZ";
}

TEST_F(SaverSettingsTest, AutodownloadOnRemovesTheValue) {
  SaverSettings s;
  s.autodownload = false;
  s.Save();
  // The value has to be there first, or its absence after the second save would prove nothing.
  ASSERT_TRUE(Stored(u"autodownload"));
  s.autodownload = true;
  s.Save();
  EXPECT_FALSE(Stored(u"autodownload"));
  // No value means on, so removing it is how the on state is stored.
  EXPECT_TRUE(SaverSettings().autodownload);
  // Removing it again when it is already gone is swallowed.
  s.SaveAutodownload(true);
  // A full save must also get past the value that is already gone and leave the others in place.
  s.Save();
  EXPECT_TRUE(Stored(u"delay"));
}

// The Linux store's files and transactions; the Windows registry keeps its own
// files and writes each value at once.
#ifndef _WIN32
TEST_F(SaverSettingsTest, DamagedStoreIsKeptAsideLoggedOnceAndTheNextSaveWorks) {
  namespace fs = std::filesystem;
  fs::create_directories(UserStore().parent_path());
  std::string garbage(4096, '\0');
  // The first byte is 7, not the S that an SQLite header begins with, so the file is unreadable as
  // a store from its start.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xff);
  test_support::WriteFile(UserStore(), garbage);
  // Loaded before the log knows its file, as the dialog and the slideshow do.
  SaverSettings s;
  // The damage is met here, during the load, and still gives a complete record of defaults.
  ExpectDefaults(s);
  const fs::path logFolder = dir_ / "log";
  fs::create_directories(logFolder);
  // The log gets its file only after the damage was found, so the notice must not be lost in
  // between: it has to turn up once by the time the log is read below.
  TAppLog::Instance()->Init(kLogFileName, platform::Utf8ToWide(logFolder.string()), kLogMaxSize, kLogLevelMask);

  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(UserStore().parent_path())) {
    if (entry.path().filename().string().starts_with("registry.sqlite.damaged-")) kept.push_back(entry.path());
  }
  // An ASSERT, because kept[0] is used from here on.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test_support::ReadFile(kept[0]), garbage);

  s.delay = 20;
  s.autodownload = false;
  s.Save();
  const SaverSettings loaded;
  EXPECT_EQ(loaded.delay, 20);
  EXPECT_FALSE(loaded.autodownload);

  const std::string log = test_support::ReadFile(logFolder / "ScreenSaver.log");
  const std::string line = "SaverSettings::Load(";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and the last match are at the same place only when the text occurs once.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "one line\n" << log;
  EXPECT_NE(log.find("The settings store " + UserStore().string() + " was damaged; it is kept as " +
                     kept[0].string() + " and a new store was started\n"),
            std::string::npos)
      << log;
  // A single line in the whole log: the save and the second load add nothing of their own.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(SaverSettingsTest, ASaveKilledAnywhereLeavesTheOldRecordOrTheNewOne) {
  // The helper saves these two records by turns until it is killed.
  auto isFirst = [](const SaverSettings& s) {
    return s.collection == CollectionKind::top && s.login == u"anna" && s.stretch && s.delay == 5 && s.autoproxy &&
           s.autodownload;
  };
  // The two records differ in all six saved fields, so a store with some values from each
  // satisfies neither test.
  auto isSecond = [](const SaverSettings& s) {
    return s.collection == CollectionKind::user && s.login == u"борис" && !s.stretch && s.delay == 25 &&
           !s.autoproxy && !s.autodownload;
  };
  {
    // Saved before any helper runs, so a helper killed before its first save still leaves a whole
    // record. Autodownload is on here and off in the second record, so changing between them takes
    // a removal as well as writes.
    SaverSettings first;
    first.login = u"anna";
    first.delay = 5;
    first.Save();
    ASSERT_TRUE(isFirst(SaverSettings()));
  }
  // The delay before each kill comes from the loop number and is the same on every run: 2000
  // microseconds for 0, 9919 for 1, 17838 for 2, then the remainder wraps and 3 gives 9757. It
  // stays below 18000.
  constexpr int kKills = 150;
  int second = 0;
  for (int i = 0; i < kKills; ++i) {
    const pid_t child = SpawnHelper({"save-by-turns"}, dir_ / "helper.out");
    ASSERT_GT(child, 0);
    // Every other kill is timed from the end of the helper's first save (which stores
    // the second record), so kills between saves happen however loaded the machine
    // is; the others are timed from the start, some landing in the first save itself.
    if (i % 2 == 1) {
      // The limit of 20 seconds keeps a helper that never reports from hanging the test.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::filesystem::file_size(dir_ / "helper.out") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    // From before its first save to a few dozen saves in.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + (i * 7919) % 16000));
    ::kill(child, SIGKILL);
    // An exit code of its own would mean that the helper stopped early and the kill tested
    // nothing. Waiting also makes sure that the process is gone before the store is read.
    EXPECT_EQ(WaitExit(child), -1) << "the helper saves until it is killed";
    // The store is not reset between rounds, so each helper starts on whatever the previous kill
    // left behind.
    const SaverSettings loaded;
    EXPECT_TRUE(isFirst(loaded) || isSecond(loaded))
        << "kill " << i << ": " << static_cast<int>(loaded.collection) << " " << platform::WideToUtf8(loaded.login)
        << " " << loaded.stretch << " " << loaded.delay << " " << loaded.autoproxy << " " << loaded.autodownload;
    second += isSecond(loaded);
  }
  // Both outcomes occurred, so kills met the helper between saves and not only before its first.
  EXPECT_GT(second, 0);
  // If every round ended with the second record, the old one was never seen to survive a kill.
  EXPECT_LT(second, kKills);
}
#endif

TEST_F(SaverSettingsTest, MachineWideValuesDoNotLeakIntoTheUserRecord) {
  // 20 lies within the limits for delay, so if it were read it would come through as 20 and could
  // not be mistaken for the default of 8.
  SetRaw(platform::kHkeyLocalMachine, kSettingsKeyPath, u"delay", kRegDword, DwordBytes(20));
  SetRaw(platform::kHkeyLocalMachine, kSettingsKeyPath, kInstallPathValue, kRegSz, Utf16Bytes(u"/opt/photoscr"));
  EXPECT_EQ(SaverSettings().delay, 8);
}

}  // namespace
}  // namespace settings_test
