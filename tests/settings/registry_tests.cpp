// The registry classes over a real store: typed reads, fallbacks, writes,
// removal, handle ownership and iteration.

#include "settings/registry.h"

#include <bit>
#include <string>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using platform::kHkeyCurrentUser;
using platform::kRegDword;
using platform::kRegSz;
using platform::WString;

constexpr char16_t kPath[] = u"Software\\Tarvik\\Test";

class RegistryTest : public StoreTest {
 protected:
  // The bytes go in below the registry classes, so tests can store data that those classes would
  // not write themselves.
  static void Store(const char16_t* name, std::uint32_t type, const std::string& bytes) {
    SetRaw(kHkeyCurrentUser, kPath, name, type, bytes);
  }
  // The key must already exist, since open throws for a missing one; tests call Store or create a
  // registry::key first.
  static registry::const_key OpenReadOnly() {
    registry::const_key key;
    key.open(kHkeyCurrentUser, kPath);
    return key;
  }
};

TEST(RegistryErrorTest, TextsAndStatus) {
  const registry::error plain(5);
  const registry::read_error read(2);
  const registry::write_error write(1015);
  EXPECT_STREQ(plain.what(), "Registry operation failed");
  EXPECT_STREQ(read.what(), "Registry read failed");
  EXPECT_STREQ(write.what(), "Registry write failed");
  // Caught as the base class, a read or write failure still carries its code.
  const registry::error& as_base = read;
  EXPECT_EQ(as_base.status, 2u);
  EXPECT_STREQ(as_base.what(), "Registry read failed");
  EXPECT_EQ(static_cast<const registry::error&>(write).status, 1015u);
}

TEST_F(RegistryTest, MissingValueGivesFallbackOrReadErrorWithStatus2) {
  // This key is opened only so that the path exists; the reads below go through the read-only key.
  registry::key writer(kHkeyCurrentUser, "Software\\Tarvik\\Test");
  const registry::const_key key = OpenReadOnly();
  std::uint32_t number = 1;
  key[u"absent"].read(number, 42);
  EXPECT_EQ(number, 42u);
  EXPECT_EQ(key[u"absent"].string_or(u"fallback"), u"fallback");
  WString text = u"old";
  key[u"absent"].read_string(text, u"fb");
  EXPECT_EQ(text, u"fb");
  // Passing true turns a missing value into size 0, where the plain call below throws.
  EXPECT_EQ(key[u"absent"].size(true), 0u);
  try {
    (void)key[u"absent"].size();
    // Reached only when nothing was thrown; FAIL records the failure and leaves the test without
    // throwing, so the handler below does not see it.
    FAIL() << "size of a missing value";
  } catch (const registry::read_error& e) {
    EXPECT_EQ(e.status, platform::kErrorFileNotFound);
  }
  EXPECT_THROW(key[u"absent"].read(number), registry::read_error);
  EXPECT_THROW(key[u"absent"].read_string(text), registry::read_error);
  // The throwing read left the target alone: it still holds the fallback from the earlier call.
  EXPECT_EQ(text, u"fb");
}

TEST_F(RegistryTest, ReadStringDropsTheLastStoredCharacter) {
  struct Case {
    const char* label;
    std::uint32_t type;
    std::string bytes;
    // The last whole character is dropped whether or not it is a zero, so "abc" without one reads
    // as "ab". An odd byte at the end makes no character: three bytes count as one, which is then
    // dropped. The number 0x00410042 is stored as 42 00 41 00, that is "B" and "A", and loses the
    // "A".
    WString expected;  // the target starts as "keep"
  } cases[] = {
      {"abc with zero", kRegSz, Utf16Bytes(u"abc"), u"abc"},
      {"abc without zero", kRegSz, Utf16Bytes(u"abc", 0), u"ab"},
      {"two zeros keep one", kRegSz, Utf16Bytes(u"abc", 2), WString(u"abc\0", 4)},
      {"zero bytes leave the target", kRegSz, "", u"keep"},
      {"only a zero", kRegSz, Utf16Bytes(u""), u""},
      {"one byte", kRegSz, "x", u""},
      {"three bytes", kRegSz, Utf16Bytes(u"a", 0) + "y", u""},
      {"a number is one character", kRegDword, DwordBytes(0x00410042), u"B"},
      {"Cyrillic", kRegSz, Utf16Bytes(u"Фото"), u"Фото"},
  };
  for (const Case& c : cases) {
    Store(u"s", c.type, c.bytes);
    // The target starts with text so that leaving it untouched, as zero bytes do, differs from
    // setting it to an empty string.
    WString target = u"keep";
    OpenReadOnly()[u"s"].read_string(target);
    EXPECT_EQ(target, c.expected) << c.label;
  }
}

TEST_F(RegistryTest, StringOrGivesEmptyForAZeroByteValue) {
  Store(u"empty", kRegSz, "");
  // The fallback stands in for a value that cannot be read, not for an empty one: this value
  // exists, so the result is empty text.
  EXPECT_EQ(OpenReadOnly()[u"empty"].string_or(u"fallback"), u"");
}

TEST_F(RegistryTest, ReadNumberTakesUpToFourBytes) {
  // The two-byte case relies on this order: the bytes 34 12 replace the low half of 0xAABBCCDD and
  // give 0xAABB1234.
  static_assert(std::endian::native == std::endian::little);
  struct Case {
    const char* label;
    std::string bytes;
    bool ok;
    std::uint32_t expected;  // the target starts as 0xAABBCCDD
  } cases[] = {
      {"four bytes", DwordBytes(0x12345678), true, 0x12345678},
      {"two bytes set the low half", std::string("\x34\x12", 2), true, 0xAABB1234},
      {"zero bytes change nothing", "", true, 0xAABBCCDD},
      {"eight bytes", std::string(8, '\x01'), false, 0},
      {"five bytes", std::string(5, '\x01'), false, 0},
  };
  for (const Case& c : cases) {
    // The type is deliberately not a number type: read goes by the size of the data and does not
    // check the type.
    Store(u"n", platform::kRegNone, c.bytes);
    std::uint32_t number = 0xAABBCCDD;
    // The key is a temporary that is gone after this line; the value keeps working through a
    // handle of its own.
    const registry::const_value value = OpenReadOnly()[u"n"];
    if (c.ok) {
      value.read(number);
      EXPECT_EQ(number, c.expected) << c.label;
    } else {
      try {
        value.read(number);
        // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
        ADD_FAILURE() << c.label;
      } catch (const registry::read_error& e) {
        EXPECT_EQ(e.status, platform::kErrorMoreData) << c.label;
      }
      // A fallback covers data that is too long as well as a missing value, so the same read that
      // has just thrown now gives 9.
      value.read(number, 9);
      EXPECT_EQ(number, 9u) << c.label;
    }
  }
}

TEST_F(RegistryTest, WritesStoreTypedBytes) {
  registry::key key(kHkeyCurrentUser, "Software\\Tarvik\\Test");
  key[u"text"].write(WString(u"abc"));
  key[u"empty"].write(WString());
  key[u"number"].write(std::uint32_t{0xFFFFFFFF});
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, kPath, u"text"), (RawValue{kRegSz, Utf16Bytes(u"abc")}));
  // Empty text is stored as zero bytes, without even a terminator, so a later read_string leaves
  // its target unchanged while string_or gives empty text.
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, kPath, u"empty"), (RawValue{kRegSz, ""}));
  EXPECT_EQ(GetRaw(kHkeyCurrentUser, kPath, u"number"), (RawValue{kRegDword, DwordBytes(0xFFFFFFFF)}));
}

TEST_F(RegistryTest, RemoveDeletesAndReleasesOrThrowsThePlainError) {
  registry::key key(kHkeyCurrentUser, "Software\\Tarvik\\Test");
  registry::value present = key[u"v"];
  present.write(std::uint32_t{1});
  present.remove();
  // A successful remove also empties the object: its handle is released and its name cleared.
  EXPECT_EQ(present.handle(), platform::kNullKey);
  EXPECT_EQ(present.name(), u"");
  EXPECT_FALSE(GetRaw(kHkeyCurrentUser, kPath, u"v"));

  registry::value absent = key[u"v"];
  try {
    absent.remove();
    // The two derived errors are caught before the base class, which would otherwise take them too
    // and hide that the wrong type was thrown.
    FAIL() << "removing a missing value";
  } catch (const registry::write_error&) {
    FAIL() << "must be the plain error";
  } catch (const registry::read_error&) {
    FAIL() << "must be the plain error";
  } catch (const registry::error& e) {
    EXPECT_EQ(e.status, platform::kErrorFileNotFound);
  }
  EXPECT_EQ(absent.name(), u"v") << "a failed remove keeps the object";
}

TEST_F(RegistryTest, ValueOutlivesItsKey) {
  registry::value detached;
  {
    registry::key key(kHkeyCurrentUser, "Software\\Tarvik\\Test");
    detached = key[u"v"];
    // Indexing a key gives the value a handle of its own, which is why it can still write and read
    // after the key has been closed.
    EXPECT_NE(detached.handle(), key.handle());
  }
  detached.write(std::uint32_t{5});
  std::uint32_t number = 0;
  detached.read(number);
  EXPECT_EQ(number, 5u);
}

TEST_F(RegistryTest, KeysOpenCreateAndFail) {
  registry::const_key missing;
  try {
    missing.open(kHkeyCurrentUser, kPath);
    FAIL() << "opening a missing key";
  } catch (const registry::error& e) {
    EXPECT_EQ(e.status, platform::kErrorFileNotFound);
  }
  // A failed open leaves the object without a handle, as if it had never been opened.
  EXPECT_EQ(missing.handle(), platform::kNullKey);

  registry::key created;
  // The last argument decides whether a missing key is created; with false, as below, it is an
  // error.
  created.open(kHkeyCurrentUser, kPath, true);
  EXPECT_EQ(created.path(), kPath);
  registry::key existing;
  EXPECT_THROW(existing.open(kHkeyCurrentUser, u"Software\\Nothing", false), registry::error);
  // The same object can be opened after a failed attempt, and the other spelling reaches the key
  // made above, as the read through kPath confirms.
  existing.open(kHkeyCurrentUser, u"software\\TARVIK\\test", false);
  existing[u"v"].write(std::uint32_t{3});
  std::uint32_t number = 0;
  OpenReadOnly()[u"v"].read(number);
  EXPECT_EQ(number, 3u);
  // Opening again replaces the handle. (Windows may give the new key the value
  // of the handle it has just closed, so there the old one cannot be told apart.)
  [[maybe_unused]] const platform::RegKey before = existing.handle();
  existing.open(kHkeyCurrentUser, kPath, false);
#ifndef _WIN32
  EXPECT_NE(existing.handle(), before);
  // The saved number is a bare handle without ownership; closing it must fail, because open has
  // already done so.
  EXPECT_EQ(platform::RegistryCloseKey(before), platform::kErrorInvalidHandle) << "the old handle was closed";
#endif
}

TEST_F(RegistryTest, UnopenedKeyGivesNullValuesAndEmptyWalks) {
  const registry::const_key key;
  // Indexing an unopened key does not throw; the error comes only when the value is read or
  // written.
  const registry::const_value value = key[u"v"];
  EXPECT_EQ(value.handle(), platform::kNullKey);
  // read_string needs a variable to write to; the temporary string lives until the end of the
  // statement.
  EXPECT_THROW(value.read_string(*std::make_unique<WString>()), registry::read_error);
  EXPECT_EQ(value.string_or(u"fb"), u"fb");
  // A walk over an unopened key is empty rather than an error, so loops need no check beforehand.
  EXPECT_TRUE(key.begin() == key.end());
  EXPECT_TRUE(key.keys_begin() == key.keys_end());
  EXPECT_TRUE(key.find(u"v") == key.end());
  registry::key writable;
  EXPECT_THROW(writable[u"v"].write(std::uint32_t{1}), registry::write_error);
}

TEST_F(RegistryTest, ValueIterationAndFind) {
  registry::key key(kHkeyCurrentUser, "Software\\Tarvik\\Test");
  key[u"UICreated_anna"].write(std::uint32_t{1});
  key[u"second"].write(WString(u"two"));
  // The long name is missing from the names expected below, so a walk passes over it without
  // ending or throwing.
  key[WString(300, u'x')].write(std::uint32_t{3});  // too long for the name buffer
  key[u"third"].write(std::uint32_t{3});

  std::vector<WString> names;
  for (auto it = key.begin(); it != key.end(); ++it) names.push_back(it.name());
  EXPECT_EQ(names, InStoreOrder({u"UICreated_anna", u"second", u"third"}));

  const registry::const_key reader = OpenReadOnly();
  EXPECT_TRUE(reader.find(u"UICreated_anna") != reader.end());
  // Reads and writes by name ignore case because the store does; find compares the names itself,
  // and a shorter name that merely begins alike does not match either.
  EXPECT_TRUE(key.find(u"uicreated_anna") == key.end()) << "find compares exactly";
  EXPECT_TRUE(key.find(u"UICreated_ann") == key.end());
  registry::value_iterator found = reader.find(u"second");
  ASSERT_TRUE(found != reader.end());
  EXPECT_EQ((*found).string_or(u""), u"two");

  // A copy owns its own handle and position.
  const auto second = std::find(names.begin(), names.end(), u"second");
  // The entry after "second" is read below, so "second" must not be the last one in store order.
  ASSERT_NE(second + 1, names.end());
  registry::value_iterator copy = found;
  ++found;
  EXPECT_EQ(found.name(), *(second + 1));
  // Assigning an empty iterator drops what found held; the copy must keep its position and still
  // be able to read its value.
  found = registry::value_iterator();
  EXPECT_EQ(copy.name(), u"second");
  EXPECT_EQ(copy->string_or(u""), u"two");
  // One step for each name from "second" onwards takes the copy just past the last one, where it
  // must equal the end.
  for (auto it = second; it != names.end(); ++it) ++copy;
  EXPECT_TRUE(copy == reader.end());
}

TEST_F(RegistryTest, SubKeyIteration) {
  registry::key key(kHkeyCurrentUser, "Software\\Tarvik\\Test");
  registry::key first(kHkeyCurrentUser, "Software\\Tarvik\\Test\\First");
  // This also creates Second as a parent. The walk lists direct children only, so Deeper does not
  // appear.
  registry::key second(kHkeyCurrentUser, "Software\\Tarvik\\Test\\Second\\Deeper");
  std::vector<WString> names;
  for (auto it = key.keys_begin(); it != key.keys_end(); ++it) names.push_back(*it);
  EXPECT_EQ(names, (std::vector<WString>{u"First", u"Second"}));
}

TEST_F(RegistryTest, WalkEndsWhenTheStoreIsDamagedUnderIt) {
  registry::key key(kHkeyCurrentUser, "Software\\Tarvik\\Test");
  for (std::uint32_t i = 0; i < 40; ++i) key[u"v" + platform::WidenAscii(std::to_string(i))].write(i);
  // The iterator already stands on a value when the damage happens, so the steps that follow meet
  // the broken store midway.
  registry::value_iterator it = key.begin();
  // Garbage over the database and its journal files, in place, as a failing disk would leave them.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = UserStore().string() + suffix;
    if (!std::filesystem::exists(file)) continue;
    // The garbage has the same length as the file it replaces, so a check of the size alone would
    // not notice it.
    test_support::WriteFile(file, std::string(std::filesystem::file_size(file), '\x5a'));
  }
  int steps = 0;
  // The limit of 1000 steps keeps a walk that never reaches its end from hanging the test.
  for (; it != key.end() && steps < 1000; ++it) ++steps;
  // Ending early is accepted, but with 40 values stored, more than 40 steps would mean that
  // entries were repeated or made up.
  EXPECT_LE(steps, 40);
}

}  // namespace
}  // namespace settings_test
