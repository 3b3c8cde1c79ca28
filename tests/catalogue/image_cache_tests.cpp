#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/collection.h"
#include "catalogue/image_cache.h"
#include "support/temp_dir.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

TEST(CacheFileName, Table) {
  struct Case {
    std::string url;
    std::string name;  // empty: never cached, never queued
  } cases[] = {
      {"http://h/photos/0_1a2b3_c4d5e6f7_XL", "0_1a2b3_c4d5e6f7"},
      {"http://h/photos/abc.jpg", "abc.jpg"},
      {"http://h/a_b/plain", "plain"},            // the only "_" is in a folder part
      {"http://h/p/_only", "_only"},              // the last part starts with its only "_"
      {"http://h/p/x_", "x"},
      {"C:\\photos\\img_M", "img"},               // "\" when there is no "/"
      {"http://h/photos/", ""},
      {"no-separator_M", ""},
      {"", ""},
      // Hostile names from a feed: nothing may be written outside the image folder.
      {"http://h/..", ""},
      {"http://h/.", ""},
      {"http://h/.._M", ""},
      {"http://h/..\\..\\evil_x", ""},
      {"http://h/a\\b_M", ""},
      {std::string("http://h/bad\x01name_M"), ""},
      {std::string("http://h/bad\x7fname"), ""},
      {"http://h/" + std::string(10000, 'a'), ""},
      {"http://h/" + std::string(255, 'a'), std::string(255, 'a')},
      {"http://h/" + std::string(256, 'a') + "_XL", ""},
      {"http://h/\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe_M", "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe"},
      // Names Windows reads otherwise: a device, a name it trims.
      {"http://h/name._M", ""}, {"http://h/name ", ""}, {"http://h/name. _M", ""},
      {"http://h/CON", ""}, {"http://h/con.jpg", ""}, {"http://h/Nul.tar.gz_M", ""},
      {"http://h/prn", ""}, {"http://h/AUX.x", ""}, {"http://h/com1", ""}, {"http://h/LPT9.jpg", ""},
      {"http://h/com1 .jpg", ""},
      {"http://h/CONSOLE", "CONSOLE"}, {"http://h/com0", "com0"}, {"http://h/lpt10", "lpt10"},
      {"http://h/xcon.jpg", "xcon.jpg"}, {"http://h/a.con", "a.con"},
      // The storage's own files: a photo of such a name would replace or take one with it.
      {"http://h/.hidden", ""}, {"http://h/.lock", ""}, {"http://h/.part-1-1_XL", ""},
      {"http://h/current.xml", ""}, {"http://h/previous.xml", ""}, {"http://h/current_new.xml_XL", ""},
      {"http://h/default.xml", ""}, {"http://h/Current.XML", ""}, {"http://h/p/default.xml_XL", ""},
      {"http://h/current.xml.jpg", "current.xml.jpg"}, {"http://h/xdefault.xml", "xdefault.xml"},
      {"http://h/current_new", "current"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(CacheFileName(Utf8ToWide(c.url))), c.name) << c.url.substr(0, 60);
  }
}

// Characters Windows forbids in a file name: Linux keeps the name as it is,
// Windows writes each of them (and then each "%") as "%" and two hex digits.
TEST(CacheFileName, CharactersWindowsForbidsAreEscapedThereOnly) {
  struct Case {
    std::string url;
    std::string linux;
    std::string windows;
  } cases[] = {
      {"http://h/photo.jpg?size=big", "photo.jpg?size=big", "photo.jpg%3Fsize=big"},
      {"http://h/photo.jpg:evil_M", "photo.jpg:evil", "photo.jpg%3Aevil"},
      {"http://h/a*b", "a*b", "a%2Ab"}, {"http://h/a\"b", "a\"b", "a%22b"},
      {"http://h/a<b>", "a<b>", "a%3Cb%3E"}, {"http://h/a|b", "a|b", "a%7Cb"},
      {"http://h/50%?", "50%?", "50%25%3F"},
      {"http://h/50%25", "50%25", "50%25"},  // no forbidden character: as it is
      {"http://h/" + std::string(250, 'a') + "??", std::string(250, 'a') + "??", ""},  // too long escaped
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    const std::string& expected = c.windows;
#else
    const std::string& expected = c.linux;
#endif
    EXPECT_EQ(WideToUtf8(CacheFileName(Utf8ToWide(c.url))), expected) << c.url.substr(0, 60);
  }
}

TEST(CacheFileName, DistinctNamesKeepTheExtensionAndFollowTheWholeUrl) {
  const std::string a = WideToUtf8(DistinctCacheFileName(u"http://h/a/photo.jpg"));
  ASSERT_EQ(a.size(), std::string("photo~12345678.jpg").size()) << a;
  EXPECT_EQ(a.substr(0, 6), "photo~");
  EXPECT_EQ(a.substr(14), ".jpg");
  EXPECT_EQ(a, WideToUtf8(DistinctCacheFileName(u"http://h/a/photo.jpg")));
  EXPECT_NE(a, WideToUtf8(DistinctCacheFileName(u"http://h/b/photo.jpg")));
  EXPECT_EQ(WideToUtf8(DistinctCacheFileName(u"http://h/b/photo_XL")).substr(0, 6), "photo~");
  EXPECT_EQ(DistinctCacheFileName(u"http://h/.."), u"");
  EXPECT_EQ(DistinctCacheFileName(Utf8ToWide("http://h/" + std::string(250, 'a'))), u"");
}

// Which names a file system that ignores letter case takes for one file: the same
// letters in another case, in every script the folding covers; different letters,
// and a letter against the two it is sometimes written as, stay apart.
TEST(CacheFileName, LetterCaseFoldsBeyondAscii) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Photo.JPG", "photo.jpg", true},
      {"\u0424\u043e\u0442\u043e.jpg", "\u0444\u043e\u0442\u043e.jpg", true},  // Фото, фото
      {"\u0401\u0416\u0418\u041a", "\u0451\u0436\u0438\u043a", true},          // ЁЖИК, ёжик
      {"\u0404\u0490\u0462\u04c1\u04d0", "\u0454\u0491\u0463\u04c2\u04d1", true},
      {"\u00c9t\u00c9", "\u00e9t\u00e9", true},                                    // ÉtÉ, été
      {"\u00c0\u00de\u00d8", "\u00e0\u00fe\u00f8", true},
      {"\u0178", "\u00ff", true},                                                    // Ÿ, ÿ
      {"\u0141\u00f3d\u017a", "\u0142\u00f3d\u017a", true},                      // Łódź
      {"\u0152\u0100\u0179\u013d", "\u0153\u0101\u017a\u013e", true},
      {"\u0391\u0398\u0397\u039d\u0391", "\u03b1\u03b8\u03b7\u03bd\u03b1", true},  // ΑΘΗΝΑ, αθηνα
      {"\u0386\u038f\u03a3", "\u03ac\u03ce\u03c2", true},                        // ΆΏΣ, άώς
      {"\u00df", "ss", false},                                                        // ß is not ss
      {"\u00df", "SS", false},
      {"\u00d7", "\u00f7", false},                                                   // × and ÷ are signs
      {"\u0424\u043e\u0442\u043e", "\u0424\u043e\u0442\u0430", false},          // Фото, Фота
      {"\u0435", "e", false},                                                         // Cyrillic е, Latin e
      {"\u03b1", "a", false},                                                         // Greek α, Latin a
      {"\u00e9", "e", false},
      {"photo1", "photo2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldNameCase(Utf8ToWide(c.a)) == FoldNameCase(Utf8ToWide(c.b)), c.same) << c.a << " / " << c.b;
  }
}

// 200 Cyrillic letters are 200 UTF-16 units but 400 UTF-8 bytes: a name NTFS
// takes and ext4 does not.
TEST(CacheFileName, LengthCountsInTheFileSystemsUnits) {
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "\xd1\x84";
  // The suffix is cut before the length is measured, and the limit is 255: 200 units fit, 400
  // bytes do not.
  const platform::WString name = CacheFileName(Utf8ToWide("http://h/" + letters + "_M"));
#ifdef _WIN32
  EXPECT_EQ(WideToUtf8(name), letters);
#else
  EXPECT_EQ(name, u"");
#endif
  // 256 letters are too long in either unit, 256 UTF-16 units or 512 bytes, so this holds on both
  // platforms.
  std::string longer;
  for (int i = 0; i < 256; ++i) longer += "\xd1\x84";
  EXPECT_EQ(CacheFileName(Utf8ToWide("http://h/" + longer)), u"");
}

TEST(CacheFileName, IsInCacheNeedsANameAndAFile) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "here", "x");
  // The folder is passed with its closing slash.
  const platform::WString folder = Utf8ToWide(dir.path().string() + "/");
  platform::WString name;
  EXPECT_TRUE(IsInCache(u"http://h/here_M", folder, name));
  EXPECT_EQ(name, u"here");
  // The name is filled in even when the file is missing, so a false answer still tells which file
  // was looked for.
  EXPECT_FALSE(IsInCache(u"http://h/missing_M", folder, name));
  EXPECT_EQ(name, u"missing");
  EXPECT_FALSE(IsInCache(u"http://h/", folder, name));  // the folder itself exists
  // The variable held "missing" from the call before, so this shows that the name is cleared.
  EXPECT_TRUE(name.empty());
}

// A list whose items are described by letters: 'r' ready, 'p' on its way, '.' not cached.
CCollectionPtr MakeList(const std::string& states) {
  CCollectionPtr list = new CCollection(1);
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::string name = "n" + std::to_string(i);
    // A ready item's location is its bare file name; any other has a URL from which the same name
    // is derived.
    CItem* item = new CItem(Utf8ToWide(states[i] == 'r' ? name : "http://h/" + name + "_M"), false);
    item->ready = states[i] == 'r';
    list->Append(item);
    // A pending entry leads from the file name to the item's position, here the one just appended.
    // The item itself stays not ready.
    if (states[i] == 'p') list->pending[Utf8ToWide(name)] = std::prev(list->items.end());
  }
  list->showPos = list->items.begin();
  list->downloadPos = list->items.begin();
  return list;
}

// With both positions at the same place only ready photos count. Otherwise the walk goes from
// showPos to downloadPos, wrapping if needed, and pending photos count too. In "ppr..rr" from 5 to
// 3 it passes items 5, 6, 0, 1 and 2, which makes five. A list shorter than the number asked for
// needs only as many as it has.
TEST(ImageCache, HasReadyAheadTable) {
  struct Case {
    const char* what;
    std::string states;
    int show, download;  // indexes; -1 = end
    int n;
    bool expected;
  } cases[] = {
      {"same place: five ready", "rrrrr...", 0, 0, 5, true},
      {"same place: a photo on its way does not count", "rrrrp...", 0, 0, 5, false},
      {"same place, wrapping round the end", "rr.rrr", 3, 3, 5, true},
      {"short list: all it has", "rrr", 0, 0, 5, true},
      {"empty list", "", -1, -1, 5, true},
      {"ahead: ready and pending both count", "rprpr...", 0, 5, 5, true},
      {"ahead: a photo not cached ends the walk", "rr.rrr..", 0, 6, 5, false},
      {"ahead: the walk stops at downloadPos", "rrrp....", 0, 4, 5, false},
      {"ahead: downloadPos at the end", "rrpr", 1, -1, 3, true},
      {"ahead: wrapping to reach downloadPos", "ppr..rr", 5, 3, 5, true},
  };
  for (const Case& c : cases) {
    CCollectionPtr list = MakeList(c.states);
    // Positions belong to one list, so the indexes are turned into positions anew for each row.
    auto at = [&](int i) { return i < 0 ? list->items.end() : std::next(list->items.begin(), i); };
    list->showPos = at(c.show);
    list->downloadPos = at(c.download);
    EXPECT_EQ(list->HasReadyAhead(c.n), c.expected) << c.what;
  }
}

// The finished photo is a separate object, matched to the list's item by name. The item then turns
// ready and swaps its URL for the file name, and the count rises from the one photo built ready to
// two.
TEST(ImageCache, MarkDownloadedOnlyOncePerPendingName) {
  CCollectionPtr list = MakeList("rp.");
  CItem done(u"n1", false);
  EXPECT_TRUE(list->MarkDownloaded(done));
  EXPECT_EQ(list->readyCount, 2);
  CItem& marked = *std::next(list->items.begin())->get();
  EXPECT_TRUE(marked.ready);
  EXPECT_EQ(marked.location, u"n1");
  EXPECT_FALSE(list->MarkDownloaded(done));  // the second completion is ignored
  EXPECT_EQ(list->readyCount, 2);
  // The third item would have this name but has no pending entry, so it is not marked.
  EXPECT_FALSE(list->MarkDownloaded(CItem(u"n2", false)));  // never queued here
}

TEST(ImageCache, DeleteUnusedFilesKeepsNamesOfNewerLists) {
  test_support::TempDir dir;
  for (const char* name : {"n0", "n1", "n2", "stranger"}) test_support::WriteFile(dir / name, "x");
  CCollectionPtr list = MakeList("rr.r");
  std::set<platform::WString> names;
  list->CollectReadyNames(names);
  EXPECT_EQ(names, (std::set<platform::WString>{u"n0", u"n1", u"n3"}));
  list->DeleteUnusedFiles(Utf8ToWide(dir.path().string() + "/"), {u"n1"});
  EXPECT_FALSE(std::filesystem::exists(dir / "n0"));
  EXPECT_TRUE(std::filesystem::exists(dir / "n1"));
  // Not cached as this list knows, but another process sharing the cache may have
  // fetched it: named by no newer list, it goes too.
  EXPECT_FALSE(std::filesystem::exists(dir / "n2"));
  EXPECT_TRUE(std::filesystem::exists(dir / "stranger"));  // never named by a list
}

// One read of a folder answers every look-up: each name found once under its own
// index, a name that differs in a unit or in letter case not at all (a must-fail
// row per kind), and an unreadable folder as empty.
TEST(FolderListing, FindsEachNameOfTheFolderAndNoOther) {
  test_support::TempDir dir;
  std::vector<std::string> names = {"a", "a.jpg", "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg", std::string(255, 'n')};
  for (int i = 0; i < 3000; ++i) names.push_back("1000" + std::to_string(i) + "_abcdef");
  for (const std::string& name : names) {
    test_support::WriteFile(dir.path() / std::filesystem::path(std::u8string(name.begin(), name.end())), "x");
  }
  const FolderListing listing(Utf8ToWide(dir.path().string() + "/"));
  ASSERT_EQ(listing.size(), names.size());
  std::set<std::size_t> indices;
  for (const std::string& name : names) {
    const std::size_t index = listing.Find(Utf8ToWide(name));
    ASSERT_NE(index, listing.size()) << name;
    EXPECT_EQ(WideToUtf8(listing.Name(index)), name);
    indices.insert(index);
  }
  EXPECT_EQ(indices.size(), names.size());
  for (const char* missing : {"", "A", "a.jp", "a.jpgx", "\xD1\x84\xD0\xBE\xD1\x82.jpg", "10003000_abcdef",
                              "1000_abcdef"}) {
    EXPECT_EQ(listing.Find(Utf8ToWide(missing)), listing.size()) << missing;
  }
  EXPECT_EQ(listing.Find(Utf8ToWide(std::string(256, 'n'))), listing.size());
  const FolderListing none(Utf8ToWide((dir / "missing").string() + "/"));
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.Find(u"a"), 0u);
}

}  // namespace
