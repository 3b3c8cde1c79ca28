// The registry store: status codes and names, the same from the SQLite store
// on Linux and from the Windows registry itself (in a throw-away key); on Linux
// also its files, damage and two processes.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using namespace platform;

// Checks the registry calls from outside, by their status codes, sizes and names. A typical test
// makes a key with Create, writes or deletes through its handle, and reads the result back through
// a second handle, the fixture's helpers or, outside Windows, the store's files. Open handles, an
// open transaction and the list of set-aside files outlast a single call, so tests close their
// handles, end each group they begin and empty the list before relying on its size. Where
// platforms answer differently, the expectation or the whole test sits behind _WIN32.
class RegistryStoreTest : public StoreTest {
 protected:
  // A read-write handle to a key made (with its parents) for the test.
#ifndef _WIN32
  // Two helper processes writing `writes` values each into the same key at once;
  // both must succeed.
  void RunTwoWriters(int writes) {
    // Both helpers start before either is waited for, so that their writes can overlap; waiting
    // for the first one here would turn the test into two writes in a row.
    const pid_t first = SpawnHelper({"writer", "first", std::to_string(writes)}, dir_ / "first.out");
    const pid_t second = SpawnHelper({"writer", "second", std::to_string(writes)}, dir_ / "second.out");
    // A failed ASSERT returns from this function only: the calling test still goes on to its own
    // checks.
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_EQ(WaitExit(second), 0);
  }
#endif

  // The caller owns the handle and closes it. The check is an EXPECT because an ASSERT cannot be
  // used in a function that returns a value; after a failure the test goes on with whatever is in
  // key, which starts as kNullKey.
  RegKey Create(const std::u16string& path, RegKey root = kHkeyCurrentUser) {
    RegKey key = kNullKey;
    EXPECT_EQ(RegistryCreateKey(root, path.c_str(), kKeyReadWrite, &key), kSuccess);
    return key;
  }
};

#ifndef _WIN32
// The root constant works as a handle even though no file stands behind it. Lookups and deletes
// then answer that the thing was not found, while enumeration answers that there is nothing more,
// which is the normal end of a loop and not an error.
TEST_F(RegistryStoreTest, MissingStoreAnswersLikeAnEmptyOneAndIsNotCreated) {
  RegKey key = kNullKey;
  EXPECT_EQ(RegistryOpenKey(kHkeyCurrentUser, u"Software\\Tarvik", kKeyRead, &key), kErrorFileNotFound);
  EXPECT_EQ(key, kNullKey);
  std::uint32_t size = 0;
  EXPECT_EQ(RegistryQueryValue(kHkeyCurrentUser, u"x", nullptr, nullptr, &size), kErrorFileNotFound);
  EXPECT_EQ(RegistryDeleteValue(kHkeyCurrentUser, u"x"), kErrorFileNotFound);
  char16_t name[8];
  std::uint32_t chars = 8;
  EXPECT_EQ(RegistryEnumValue(kHkeyCurrentUser, 0, name, &chars), kErrorNoMoreItems);
  EXPECT_EQ(RegistryEnumKey(kHkeyCurrentUser, 0, name, &chars), kErrorNoMoreItems);
  // Not even the folder may appear: reading, and deleting what is not there, leave no trace on
  // disk.
  EXPECT_FALSE(std::filesystem::exists(UserStore()));
  EXPECT_FALSE(std::filesystem::exists(UserStore().parent_path()));
}
#endif

#ifndef _WIN32
// One create call with a three-part path has to produce three keys, and the file that holds them
// must be closed to other users from the start.
TEST_F(RegistryStoreTest, CreateMakesParentsAndAFileOnlyTheUserCanRead) {
  RegKey key = Create(u"Software\\Tarvik\\PhotoScreenSaver");
  EXPECT_EQ(RegistryCloseKey(key), kSuccess);
  struct stat st;
  ASSERT_EQ(::stat(UserStore().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: 0600 is read and write for the
  // owner and nothing for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Each level is opened by its full path from the root, so a store that recorded only the last
  // key would fail on the first two.
  for (const std::u16string path : {u"Software", u"Software\\Tarvik", u"Software\\Tarvik\\PhotoScreenSaver"}) {
    ASSERT_EQ(RegistryOpenKey(kHkeyCurrentUser, path.c_str(), kKeyRead, &key), kSuccess) << std::string(path.begin(), path.end());
    EXPECT_EQ(RegistryCloseKey(key), kSuccess);
  }
  EXPECT_FALSE(std::filesystem::exists(MachineStore())) << "roots are separate stores";
}
#endif

// The second create reaches the first key through capitals and adds Extra below it. A store that
// compared names exactly would end up with two top-level keys here.
TEST_F(RegistryStoreTest, KeyPathsCompareAsciiCaseInsensitivelyAndKeepTheFirstSpelling) {
  (void)RegistryCloseKey(Create(u"Software\\Tarvik"));
  (void)RegistryCloseKey(Create(u"SOFTWARE\\TARVIK\\Extra"));
  RegKey key = kNullKey;
  ASSERT_EQ(RegistryOpenKey(kHkeyCurrentUser, u"software\\tarvik\\EXTRA", kKeyRead, &key), kSuccess);
  (void)RegistryCloseKey(key);
  char16_t name[32];
  std::uint32_t chars = 32;
  // The count goes in as the buffer's capacity and comes back as the name's length without its
  // zero, so it has to be set to 32 again before the next call.
  ASSERT_EQ(RegistryEnumKey(kHkeyCurrentUser, 0, name, &chars), kSuccess);
  EXPECT_EQ(std::u16string(name, chars), u"Software");
  chars = 32;
  // Index 1 is already past the end, which shows that SOFTWARE did not become a key of its own.
  EXPECT_EQ(RegistryEnumKey(kHkeyCurrentUser, 1, name, &chars), kErrorNoMoreItems);
  // Only ASCII letters fold in the Linux store: Cyrillic names of different case
  // are different keys there; the Windows registry folds every letter.
  (void)RegistryCloseKey(Create(u"Ключ"));
#ifdef _WIN32
  EXPECT_EQ(RegistryOpenKey(kHkeyCurrentUser, u"КЛЮЧ", kKeyRead, &key), kSuccess);
  (void)RegistryCloseKey(key);
#else
  EXPECT_EQ(RegistryOpenKey(kHkeyCurrentUser, u"КЛЮЧ", kKeyRead, &key), kErrorFileNotFound);
#endif
}

// An empty part is refused at the front of a path, and a lone separator counts as one too. In the
// literals each pair of backslashes is one separator, so the row with four of them has an empty
// part between A and B. The rows share one store: the second meets the keys the first one made and
// must still succeed.
TEST_F(RegistryStoreTest, PathShapes) {
  struct Case {
    const char16_t* path;
    Status status;
  } cases[] = {
      {u"A\\B", kSuccess},
      {u"A\\B\\", kSuccess},  // one trailing separator is accepted
      {u"\\A", kErrorBadPathname},
#ifndef _WIN32
      {u"A\\\\B", kErrorBadPathname},  // Wine takes it as "A\\B"; not checked there
#endif
      {u"\\", kErrorBadPathname},
  };
  for (const Case& c : cases) {
    RegKey key = kNullKey;
    EXPECT_EQ(RegistryCreateKey(kHkeyCurrentUser, c.path, kKeyReadWrite, &key), c.status)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    // A refused create leaves the handle null, and closing that would add a failure of its own.
    if (key != kNullKey) {
      EXPECT_EQ(RegistryCloseKey(key), kSuccess);
    }
  }
}

// The size argument works both ways: it carries the buffer's capacity in and the value's length in
// bytes out. With a null buffer only the length is reported, so a caller can ask first and
// allocate afterwards.
TEST_F(RegistryStoreTest, QueryReportsTypeSizeAndTooSmallBuffers) {
  RegKey key = Create(u"K");
  const std::string bytes = "\x01\x02\x03\x04\x05";
  // Five is an odd number of bytes on purpose of the check: sizes count bytes, not two-byte
  // characters, and the type comes back as it was given.
  ASSERT_EQ(RegistrySetValue(key, u"five", 7, reinterpret_cast<const std::byte*>(bytes.data()), 5), kSuccess);

  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(RegistryQueryValue(key, u"five", &type, nullptr, &size), kSuccess);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(size, 5u);
  // With no place for type, data or size the call is a plain test of whether the value exists.
  EXPECT_EQ(RegistryQueryValue(key, u"five", nullptr, nullptr, nullptr), kSuccess);

  std::byte buffer[8] = {};
  // One byte short of the five needed. The call must copy nothing rather than a part, and still
  // put 5 into size so that the caller can retry with enough room.
  size = 4;
  EXPECT_EQ(RegistryQueryValue(key, u"five", nullptr, buffer, &size), kErrorMoreData);
  EXPECT_EQ(size, 5u) << "the required size is reported";
  EXPECT_EQ(buffer[0], std::byte{0}) << "nothing copied";
  size = 8;
  EXPECT_EQ(RegistryQueryValue(key, u"five", nullptr, buffer, &size), kSuccess);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 5), bytes);
  // A buffer without a size has no known limit, so the call is refused even though the value
  // exists.
  EXPECT_EQ(RegistryQueryValue(key, u"five", nullptr, buffer, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(RegistryQueryValue(key, u"absent", nullptr, nullptr, &size), kErrorFileNotFound);

  // Empty data, and the key's unnamed value under a null name.
  ASSERT_EQ(RegistrySetValue(key, nullptr, kRegSz, nullptr, 0), kSuccess);
  // Starting from 99 makes sure that the 0 below was written by the call. The value was set under
  // a null name and is read under an empty one: both mean the same unnamed value.
  size = 99;
  EXPECT_EQ(RegistryQueryValue(key, u"", &type, buffer, &size), kSuccess);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, kRegSz);
#ifdef _WIN32
  constexpr Status kNoDataAddress = 998;  // ERROR_NOACCESS
#else
  constexpr Status kNoDataAddress = kErrorInvalidParameter;
#endif
  // Null data is fine with length 0, as above, but a length of 2 promises bytes that are not
  // there. Only the status code depends on the platform.
  EXPECT_EQ(RegistrySetValue(key, u"bad", kRegSz, nullptr, 2), kNoDataAddress);
  EXPECT_EQ(RegistryCloseKey(key), kSuccess);
}

TEST_F(RegistryStoreTest, ValueNamesFoldCaseAndReplacingKeepsSpellingAndPlace) {
  RegKey key = Create(u"K");
  // Two bytes of text without a terminator; what follows is not zero, so Windows adds none.
  const std::string one = DwordBytes(1), two("\x02\x00\x07\x00", 4);
  ASSERT_EQ(RegistrySetValue(key, u"Delay", kRegDword, reinterpret_cast<const std::byte*>(one.data()), 4), kSuccess);
  ASSERT_EQ(RegistrySetValue(key, u"login", kRegSz, nullptr, 0), kSuccess);
  // This meets the first value under another spelling. Its type, length and bytes are replaced,
  // while it keeps the name Delay and its place before login.
  ASSERT_EQ(RegistrySetValue(key, u"DELAY", kRegSz, reinterpret_cast<const std::byte*>(two.data()), 2), kSuccess);
  EXPECT_EQ(ValueNames(kHkeyCurrentUser, u"K"), (std::vector<std::u16string>{u"Delay", u"login"}));
  // Two of the four bytes were passed, so exactly two come back. The key is also looked up in the
  // other case, as k.
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, u"k", u"delay"), (RawValue{kRegSz, two.substr(0, 2)}));
  EXPECT_EQ(RegistryDeleteValue(key, u"dElAy"), kSuccess);
  // The second delete finds nothing, so there was a single value behind all the spellings.
  EXPECT_EQ(RegistryDeleteValue(key, u"Delay"), kErrorFileNotFound);
  EXPECT_EQ(RegistryCloseKey(key), kSuccess);
}

TEST_F(RegistryStoreTest, EnumerationCountsCharactersAndStopsAtTheEnd) {
  RegKey key = Create(u"K");
  for (const char16_t* name : {u"b", u"a", u"abcdefgh"}) {
    ASSERT_EQ(RegistrySetValue(key, name, kRegNone, nullptr, 0), kSuccess);
  }
  (void)RegistryCloseKey(Create(u"K\\Sub"));
  // The test does not assume that names come back in the order they were set: InStoreOrder
  // supplies the order to expect, and the table's indexes are derived from it.
  const std::vector<std::u16string> order = InStoreOrder({u"b", u"a", u"abcdefgh"});
  const auto index_of = [&](const std::u16string& name) {
    return static_cast<std::uint32_t>(std::find(order.begin(), order.end(), name) - order.begin());
  };
  // The capacity counts the closing zero: abcdefgh has 8 characters, so 9 is enough and 8 is not.
  // Three values are set, so index 3 is the first one past the end; the key Sub does not count
  // among them.
  struct Case {
    std::uint32_t index, buffer_chars;
    Status status;
    std::u16string name;
  } cases[] = {
      {index_of(u"b"), 2, kSuccess, u"b"},  // one character and its zero
      {index_of(u"a"), 9, kSuccess, u"a"},
      {index_of(u"abcdefgh"), 9, kSuccess, u"abcdefgh"},  // exactly fits
      {index_of(u"abcdefgh"), 8, kErrorMoreData, u""},    // no room for the zero
      {3, 9, kErrorNoMoreItems, u""},
      {1000, 9, kErrorNoMoreItems, u""},
  };
  for (const Case& c : cases) {
    // The real buffer is larger than any capacity in the table, so a call that ignored the
    // capacity would show up as a wrong status and not as an overrun.
    char16_t buffer[16] = {};
    std::uint32_t chars = c.buffer_chars;
    EXPECT_EQ(RegistryEnumValue(key, c.index, buffer, &chars), c.status) << c.index << "/" << c.buffer_chars;
    if (c.status == kSuccess) {
      EXPECT_EQ(std::u16string(buffer, chars), c.name);
      EXPECT_EQ(buffer[chars], u'\0');
    } else {
      // On failure the count stays as it was passed. Unlike a query with a small buffer,
      // enumeration does not report the size it would need.
      EXPECT_EQ(chars, c.buffer_chars);
    }
  }
  char16_t buffer[16];
  std::uint32_t chars = 16;
  // Keys are numbered apart from values, so Sub is at index 0 in spite of the three values beside
  // it.
  EXPECT_EQ(RegistryEnumKey(key, 0, buffer, &chars), kSuccess);
  EXPECT_EQ(std::u16string(buffer, chars), u"Sub");
  chars = 16;
  EXPECT_EQ(RegistryEnumKey(key, 1, buffer, &chars), kErrorNoMoreItems);
  EXPECT_EQ(RegistryCloseKey(key), kSuccess);
}

TEST_F(RegistryStoreTest, HandlesCarryTheirAccessAndCloseOnce) {
  RegKey writer = Create(u"K");
  RegKey reader = kNullKey;
  // A null path opens the same key a second time. The new handle has its own access, and the tests
  // below play the two against each other.
  ASSERT_EQ(RegistryOpenKey(writer, nullptr, kKeyRead, &reader), kSuccess);
  EXPECT_NE(reader, writer);
  const std::string one = DwordBytes(1);
  // The same write is refused here and accepted through writer on the next line, so the right to
  // write belongs to the handle and not to the key.
  EXPECT_EQ(RegistrySetValue(reader, u"v", kRegDword, reinterpret_cast<const std::byte*>(one.data()), 4),
            kErrorAccessDenied);
  EXPECT_EQ(RegistrySetValue(writer, u"v", kRegDword, reinterpret_cast<const std::byte*>(one.data()), 4), kSuccess);
  EXPECT_EQ(RegistryDeleteValue(reader, u"v"), kErrorAccessDenied);
  std::uint32_t size = 0;
  EXPECT_EQ(RegistryQueryValue(reader, u"v", nullptr, nullptr, &size), kSuccess);
  // Keys below a read-only handle cannot be made, but existing ones open.
  RegKey sub = kNullKey;
#ifndef _WIN32
  // Wine makes the key anyway (Windows refuses with 5): not checked there.
  EXPECT_EQ(RegistryCreateKey(reader, u"Sub", kKeyReadWrite, &sub), kErrorAccessDenied);
#endif
  (void)RegistryCloseKey(Create(u"K\\Sub"));
  // Read-write access is asked for through a read-only parent and granted, because the key exists
  // and nothing has to be made. The name matches in spite of its case.
  EXPECT_EQ(RegistryCreateKey(reader, u"sub", kKeyReadWrite, &sub), kSuccess);
  EXPECT_EQ(RegistryCloseKey(sub), kSuccess);

  EXPECT_EQ(RegistryCloseKey(reader), kSuccess);
  // The variable still holds the old handle after the close. Using it again must be refused and
  // must not reach a key that is still open, such as writer's.
  EXPECT_EQ(RegistryCloseKey(reader), kErrorInvalidHandle);
  EXPECT_EQ(RegistryQueryValue(reader, u"v", nullptr, nullptr, &size), kErrorInvalidHandle);
  EXPECT_EQ(RegistryQueryValue(kNullKey, u"v", nullptr, nullptr, &size), kErrorInvalidHandle);
  // Closing a root succeeds although nobody opened it, so callers need not tell a root from a key
  // they opened.
  EXPECT_EQ(RegistryCloseKey(kHkeyCurrentUser), kSuccess);
  EXPECT_EQ(RegistryCloseKey(writer), kSuccess);
}

TEST_F(RegistryStoreTest, ValuesLastAcrossConnectionsAndRootsStaySeparate) {
  // Both roots get the same path and value name with different types and data, so a mix-up between
  // the stores would show in either read.
  SetRaw(kHkeyCurrentUser, u"Software\\Tarvik", u"v", kRegDword, DwordBytes(7));
  SetRaw(kHkeyLocalMachine, u"Software\\Tarvik", u"v", kRegSz, Utf16Bytes(u"m"));
  // Every handle is closed: the values come back from the files.
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, u"Software\\Tarvik", u"v"), (RawValue{kRegDword, DwordBytes(7)}));
  EXPECT_EQ(GetRaw(kHkeyLocalMachine, u"Software\\Tarvik", u"v"), (RawValue{kRegSz, Utf16Bytes(u"m")}));
}

#ifndef _WIN32
TEST_F(RegistryStoreTest, UserStoreDefaultsToTheConfigFolder) {
  // Without this variable the user's store goes below the config folder. The last check makes sure
  // that the file the other tests use is not written as well.
  env_.Set("PHOTOSCR_REGISTRY_HKCU", std::nullopt);
  SetRaw(kHkeyCurrentUser, u"K", u"v", kRegDword, DwordBytes(1));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config" / "Tarvik" / "registry.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(UserStore()));
}
#endif

#ifndef _WIN32
TEST_F(RegistryStoreTest, DamagedFileIsMovedAsideWholeAndAFreshStoreStarts) {
  namespace fs = std::filesystem;
  fs::create_directories(UserStore().parent_path());
  std::string garbage(4096, '\0');
  // A fixed pattern, starting 7, 138, 13, gives the same bytes on every run, so that the kept file
  // can be compared whole.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xff);
  auto keptFiles = [&] {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(UserStore().parent_path())) {
      if (entry.path().filename().string().starts_with("registry.sqlite.damaged-")) kept.push_back(entry.path());
    }
    // Directory order is unspecified; sorting gives the list a stable order for comparison.
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  (void)RegistryTakeSetAsideFiles();

  // A read finds it: moved aside, and the store reads as empty and is not created.
  test_support::WriteFile(UserStore(), garbage);
  RegKey key = kNullKey;
  // The damage is not passed on as an error: the caller sees the same answer as for a store that
  // was never made.
  EXPECT_EQ(RegistryOpenKey(kHkeyCurrentUser, u"Software", kKeyRead, &key), kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(UserStore()));
  std::vector<RegistrySetAside> reported = RegistryTakeSetAsideFiles();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].damaged, UserStore().string());
  ASSERT_EQ(keptFiles(), std::vector<fs::path>{reported[0].keptAs});
  EXPECT_EQ(test_support::ReadFile(reported[0].keptAs), garbage);
  EXPECT_TRUE(RegistryTakeSetAsideFiles().empty()) << "reported once";

  // A write finds the next one in the same second: kept under another name, and the write lands.
  test_support::WriteFile(UserStore(), garbage + "2");
  SetRaw(kHkeyCurrentUser, u"K", u"v", kRegDword, DwordBytes(7));
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, u"K", u"v"), (RawValue{kRegDword, DwordBytes(7)}));
  reported = RegistryTakeSetAsideFiles();
  ASSERT_EQ(reported.size(), 1u);
  // The file kept in the first round must survive the second. If both had been given one name, the
  // later would have replaced the earlier and the count would stay at 1.
  EXPECT_EQ(keptFiles().size(), 2u);
  EXPECT_EQ(test_support::ReadFile(reported[0].keptAs), garbage + "2");

  // A file that begins with a store's header but is damaged after it is no fresh
  // store in the making: set aside like any other, and the write lands.
  std::string headed = garbage;
  // The header text has 15 characters and a zero, so it replaces exactly 16 bytes and the length
  // stays 4096.
  headed.replace(0, 16, std::string("SQLite format 3") + '\0');
  test_support::WriteFile(UserStore(), headed);
  SetRaw(kHkeyCurrentUser, u"K", u"v", kRegDword, DwordBytes(9));
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, u"K", u"v"), (RawValue{kRegDword, DwordBytes(9)}));
  reported = RegistryTakeSetAsideFiles();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(keptFiles().size(), 3u);
  EXPECT_EQ(test_support::ReadFile(reported[0].keptAs), headed);
}

// Links in place of the store and of its write-ahead log: what they point to is
// never written; the store's link is kept aside and reported, and the write lands
// in a fresh store.
TEST_F(RegistryStoreTest, LinksInPlaceOfTheStoreAreNotFollowed) {
  namespace fs = std::filesystem;
  const fs::path folder = UserStore().parent_path();
  fs::create_directories(folder);
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  test_support::WriteFile(outside / "file", "user's");
  (void)RegistryTakeSetAsideFiles();
  fs::create_symlink(outside / "file", UserStore());
  // This link points to a file that does not exist. Anything that opened the log through it for
  // creation would make outside/wal, which is what the check further down looks for.
  fs::create_symlink(outside / "wal", fs::path(UserStore().string() + "-wal"));
  SetRaw(kHkeyCurrentUser, u"K", u"v", kRegDword, DwordBytes(5));
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, u"K", u"v"), (RawValue{kRegDword, DwordBytes(5)}));
  EXPECT_EQ(test_support::ReadFile(outside / "file"), "user's");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "wal")));
  EXPECT_FALSE(fs::is_symlink(UserStore()));
  const std::vector<RegistrySetAside> reported = RegistryTakeSetAsideFiles();
  // Two links were in place but only the store's own is reported.
  ASSERT_EQ(reported.size(), 1u);
  // The link itself was moved, not a copy of the user's file; is_symlink looks at the name without
  // following it.
  EXPECT_TRUE(fs::is_symlink(reported[0].keptAs));
}

// The risk is in the second process: it may have seen the damage too, and must not move aside the
// fresh store that the first has already begun to fill.
TEST_F(RegistryStoreTest, TwoProcessesMeetingOneDamagedStoreKeepItOnceAndBothWrite) {
  namespace fs = std::filesystem;
  constexpr int kWrites = 40;
  fs::create_directories(UserStore().parent_path());
  test_support::WriteFile(UserStore(), std::string(4096, '\x5a'));
  RunTwoWriters(kWrites);
  // 2 times 40 is 80 names. A store moved away after some writes had landed would leave fewer.
  EXPECT_EQ(ValueNames(kHkeyCurrentUser, u"Software\\Tarvik\\Concurrency").size(), 2u * kWrites);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(UserStore().parent_path())) {
    if (entry.path().filename().string().starts_with("registry.sqlite.damaged-")) {
      ++kept;
      // A kept file must hold the damaged bytes, so a good store set aside by mistake is caught
      // here as well as by the count.
      EXPECT_EQ(test_support::ReadFile(entry.path()), std::string(4096, '\x5a'));
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(RegistryStoreTest, TransactionLandsWholeOrNotAtAll) {
  const RegKey key = Create(u"Software\\T");
  const std::string one = DwordBytes(1);
  const auto* bytes = reinterpret_cast<const std::byte*>(one.data());
  ASSERT_EQ(RegistrySetValue(key, u"kept", kRegDword, bytes, 4), kSuccess);

  // A group can be begun through a key or, as further down, through the root itself. Ending takes
  // no handle: it acts on the group that is open.
  ASSERT_EQ(RegistryBeginTransaction(key), kSuccess);
  EXPECT_EQ(RegistryBeginTransaction(key), kErrorBusy) << "groups do not nest";
  EXPECT_EQ(RegistrySetValue(key, u"a", kRegDword, bytes, 4), kSuccess);
  RegKey sub = kNullKey;
  EXPECT_EQ(RegistryCreateKey(key, u"Sub", kKeyReadWrite, &sub), kSuccess);
  EXPECT_EQ(RegistrySetValue(sub, u"b", kRegDword, bytes, 4), kSuccess);
  EXPECT_EQ(RegistryDeleteValue(key, u"kept"), kSuccess);
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, u"Software\\T\\Sub", u"b"), (RawValue{kRegDword, one})) << "seen inside";
  // False undoes everything since the begin: the value a, the key Sub with its value b, and also
  // the removal of kept, which is why that name is back on the next line.
  EXPECT_EQ(RegistryEndTransaction(false), kSuccess);
  EXPECT_EQ(ValueNames(kHkeyCurrentUser, u"Software\\T"), std::vector<std::u16string>{u"kept"});
  RegKey missing = kNullKey;
  EXPECT_EQ(RegistryOpenKey(kHkeyCurrentUser, u"Software\\T\\Sub", kKeyRead, &missing), kErrorFileNotFound);
  // The key behind this handle went away with the undone group, yet the handle is still open and
  // has to be closed.
  EXPECT_EQ(RegistryCloseKey(sub), kSuccess);

  ASSERT_EQ(RegistryBeginTransaction(kHkeyCurrentUser), kSuccess);
  EXPECT_EQ(RegistrySetValue(key, u"a", kRegDword, bytes, 4), kSuccess);
  EXPECT_EQ(RegistryEndTransaction(true), kSuccess);
  EXPECT_EQ(ValueNames(kHkeyCurrentUser, u"Software\\T"), (std::vector<std::u16string>{u"kept", u"a"}));
  EXPECT_EQ(RegistryEndTransaction(true), kErrorInvalidHandle) << "none open";
  EXPECT_EQ(RegistryCloseKey(key), kSuccess);
}
#endif

#ifndef _WIN32
TEST_F(RegistryStoreTest, TwoProcessesWriteAndReadAtOnce) {
  constexpr int kWrites = 150;
  RunTwoWriters(kWrites);
  const std::vector<std::u16string> names = ValueNames(kHkeyCurrentUser, u"Software\\Tarvik\\Concurrency");
  EXPECT_EQ(names.size(), 2u * kWrites);
  for (const char* tag : {"first", "second"}) {
    // Steps of 37 sample the numbers 0, 37, 74, 111 and 148 from each writer. The name carries the
    // number that was stored, so a value filed under the wrong name would show.
    for (int i = 0; i < kWrites; i += 37) {
      const std::string name = std::string(tag) + "-" + std::to_string(i);
      EXPECT_EQ(GetRaw(kHkeyCurrentUser, u"Software\\Tarvik\\Concurrency", std::u16string(name.begin(), name.end())),
                (RawValue{kRegDword, DwordBytes(static_cast<std::uint32_t>(i))}))
          << name;
    }
  }
}
#endif

}  // namespace
}  // namespace settings_test
