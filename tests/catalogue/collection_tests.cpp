#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "catalogue/collection.h"

namespace {

// A list of named photos; a name in `ready` is cached, the others carry a URL.
CCollectionPtr MakeList(int count, const std::vector<int>& ready) {
  // The smart pointer is the list's first holder. Items are handed to Append as raw pointers and
  // need no delete here, since the list holds a reference to each and releases it at its end.
  CCollectionPtr list = new CCollection(0);
  for (int i = 0; i < count; ++i) {
    // Indexes past the end of the list match nothing, so a caller may pass {0, 1, 2} even for an
    // empty list.
    const bool cached = std::find(ready.begin(), ready.end(), i) != ready.end();
    const std::string name = cached ? "p" + std::to_string(i)
                                    : "http://h/p" + std::to_string(i) + "_M";
    CItem* item = new CItem(platform::Utf8ToWide(name), false);
    item->ready = cached;
    list->Append(item);
  }
  // In an empty list both positions are also the end.
  list->showPos = list->items.begin();
  list->downloadPos = list->items.begin();
  return list;
}

// A missing item reads as "-", so tables can list it among the names.
std::string Name(const CItem* item) {
  return item == nullptr ? "-" : platform::WideToUtf8(item->location);
}

// Replays a fixed sequence of draws.
RandomSource Draws(std::deque<std::uint32_t> values) {
  // The lambda keeps its own copy of the queue and is mutable because each call removes a value.
  // Calling front() on an empty queue is undefined, so a row must script at least as many draws as
  // PickStart takes; rows without draws rely on it taking none.
  return [values]() mutable {
    const std::uint32_t v = values.front();
    values.pop_front();
    return v;
  };
}

TEST(RefPoint, CountsHoldersAndDeletesWithTheLast) {
  // The flag lives outside the object, so it can still be read once the object is gone.
  struct Probe : tlib::CRefPointHelperMT {
    explicit Probe(bool* deleted) : deleted_(deleted) {}
    ~Probe() override { *deleted_ = true; }
    bool* deleted_;
  };
  bool deleted = false;
  Probe* raw = new Probe(&deleted);
  // A new object has no holder; the first smart pointer brings the count to 1.
  EXPECT_EQ(raw->RefCount(), 0);
  {
    tlib::CRefPoint<Probe> a = raw;
    tlib::CRefPoint<Probe> b = a;
    EXPECT_EQ(raw->RefCount(), 2);
    a = a;          // self-assignment keeps the object
    a = raw;        // so does assigning the object it already holds
    EXPECT_EQ(raw->RefCount(), 2);
    b = nullptr;
    EXPECT_EQ(raw->RefCount(), 1);
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
}

// The list adds one holder to the item. When the list goes, it gives up that one only, and the
// item lives on through `held`.
TEST(RefPoint, CollectionReleasesItsItems) {
  CItemPtr held = new CItem(u"a", false);
  {
    CCollectionPtr list = new CCollection(1);
    list->Append(held.get());
    EXPECT_EQ(held->RefCount(), 2);
  }
  EXPECT_EQ(held->RefCount(), 1);
}

TEST(Collection, ConstructorsSetTheDocumentedDefaults) {
  // This item lives on the stack, so no counting pointer may hold it: the last release would
  // delete it.
  CItem photo(u"http://h/x_M", true);
  EXPECT_FALSE(photo.isCollection);
  EXPECT_TRUE(photo.adult);
  EXPECT_FALSE(photo.ready);
  CCollectionPtr list = new CCollection(3);
  EXPECT_TRUE(list->isCollection);
  EXPECT_TRUE(list->location.empty());
  EXPECT_EQ(list->kind, 3);
  EXPECT_EQ(list->readyCount, 0);
  EXPECT_EQ(list->showPos, list->items.end());
}

// With a single ready photo the walk answers none once at the wrap instead of giving the same
// photo twice in a row. With two, it passes from the last to the first without a gap.
TEST(Collection, NextToShowSequences) {
  struct Case {
    const char* what;
    int count;
    std::vector<int> ready;
    std::vector<std::string> expected;  // successive answers, "-" for none
  } cases[] = {
      {"one ready among several: photo, none at the wrap, photo again", 4, {2},
       {"p2", "-", "p2", "-"}},
      {"two ready wrap without a gap", 3, {0, 2}, {"p0", "p2", "p0", "p2"}},
      {"nothing ready", 3, {}, {"-", "-"}},
      {"empty list", 0, {}, {"-"}},
  };
  for (const Case& c : cases) {
    CCollectionPtr list = MakeList(c.count, c.ready);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.expected.size(); ++i) got.push_back(Name(list->NextToShow()));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(Collection, NextToShowWithNothingReadyLeavesShowPos) {
  CCollectionPtr list = MakeList(3, {});
  // Starts at the second item, so a walk that fell back to the beginning would be noticed.
  list->showPos = std::next(list->items.begin());
  EXPECT_EQ(list->NextToShow(), nullptr);
  EXPECT_EQ(list->showPos, std::next(list->items.begin()));
}

// Items 1 and 3 are the ones to fetch. `pos` receives the place of the item returned, while
// downloadPos moves past it: after item 3 it is the end, and the next call starts over at item 1.
TEST(Collection, NextToDownloadSkipsReadyAndWrapsOnce) {
  CCollectionPtr list = MakeList(4, {0, 2});
  CCollection::Position pos;
  EXPECT_EQ(Name(list->NextToDownload(&pos)), "http://h/p1_M");
  EXPECT_EQ(pos, std::next(list->items.begin(), 1));
  EXPECT_EQ(Name(list->NextToDownload(&pos)), "http://h/p3_M");
  EXPECT_EQ(list->downloadPos, list->items.end());
  EXPECT_EQ(Name(list->NextToDownload(&pos)), "http://h/p1_M");  // one wrap
}

TEST(Collection, NextToDownloadAllReadyEndsAtTheEnd) {
  for (int count : {0, 3}) {
    CCollectionPtr list = MakeList(count, {0, 1, 2});
    // Begins at the first item, so with three photos the call itself must move it to the end.
    CCollection::Position pos = list->items.begin();
    EXPECT_EQ(list->NextToDownload(&pos), nullptr) << count;
    EXPECT_EQ(pos, list->items.end()) << count;
    EXPECT_EQ(list->downloadPos, list->items.end()) << count;
  }
}

// A draw is reduced to an index among the ready photos: with three of them, 4 gives 1, hence "p1".
// Index 0 counts as no pick, and after five draws without one the start stays. A used name costs a
// draw too, but the fifth draw takes it all the same. With fewer than two ready photos nothing is
// drawn.
TEST(Collection, PickStartTable) {
  struct Case {
    const char* what;
    int count;
    std::vector<int> ready;
    std::deque<std::uint32_t> draws;
    std::set<std::string> used;
    std::string expected;  // item at showPos, "end" for the end
  } cases[] = {
      {"a draw of 0 is wasted, the next picks index 1", 4, {0, 1, 2}, {0, 4}, {}, "p1"},
      {"two ready photos: a draw can only pick the second", 3, {0, 2}, {1}, {}, "p2"},
      {"all five draws 0: the start stays", 3, {0, 2}, {0, 0, 0, 0, 0}, {}, "p0"},
      {"a used name is skipped until the fifth draw", 4, {0, 1, 2}, {1, 1, 1, 1, 1}, {"p1"},
       "p1"},
      {"a used name loses to an unused one", 4, {0, 1, 2}, {1, 2}, {"p1"}, "p2"},
      {"one ready photo: the start of the list", 3, {1}, {}, {}, "http://h/p0_M"},
      {"the first name already used: show starts at the wrap", 3, {0}, {}, {"p0"}, "end"},
      {"nothing ready: both positions at the start", 2, {}, {}, {}, "http://h/p0_M"},
  };
  for (const Case& c : cases) {
    CCollectionPtr list = MakeList(c.count, c.ready);
    std::vector<CItem*> ready;
    for (auto& item : list->items) {
      if (item->ready) ready.push_back(item.get());
    }
    std::set<platform::WString> used;
    for (const auto& name : c.used) used.insert(platform::Utf8ToWide(name));
    // Parked at the end, so a start at the first item must come from PickStart.
    list->showPos = list->items.end();
    list->PickStart(ready, used, Draws(c.draws));
    const std::string at = list->showPos == list->items.end() ? "end" : Name(list->showPos->get());
    EXPECT_EQ(at, c.expected) << c.what;
    // The name at the chosen start must have been added to `used`, even when it is the URL of a
    // photo not yet ready.
    if (!c.ready.empty() && at != "end") {
      EXPECT_EQ(used.count(platform::Utf8ToWide(at)), 1u) << c.what;
    }
  }
}

TEST(Collection, PickStartSetsBothPositionsToTheDrawnPhoto) {
  CCollectionPtr list = MakeList(5, {0, 3, 4});
  // The draw indexes this vector, not the list: 2 means its third entry, which is item 4 of the
  // list.
  std::vector<CItem*> ready = {std::next(list->items.begin(), 0)->get(),
                               std::next(list->items.begin(), 3)->get(),
                               std::next(list->items.begin(), 4)->get()};
  std::set<platform::WString> used;
  list->PickStart(ready, used, Draws({2}));
  EXPECT_EQ(list->showPos, std::next(list->items.begin(), 4));
  EXPECT_EQ(list->downloadPos, list->showPos);
}

// A photo made the way the storage makes one, appended with no one else holding it.
struct Listed {
  std::string location, url, login, description;
  bool ready = false, adult = false, distinct = false;
  std::uint32_t date = 0;
};

void AppendListed(CCollection& list, const Listed& photo) {
  CItem* item = new CItem(platform::Utf8ToWide(photo.location), photo.adult);
  item->ready = photo.ready;
  item->distinctName = photo.distinct;
  item->dateTaken = photo.date;
  item->url = photo.url;
  item->login = photo.login;
  item->description = photo.description;
  list.Append(item);
}

TEST(Collection, PhotosComeBackAsTheyWereAppended) {
  const Listed photos[] = {
      {"http://h/a/1_x_M", "http://h/a/1_x_M", "ann", "", false, false, false, 0},
      {"1_x", "http://h/a/1_x_M", "ann", "", true, false, false, 20240131},
      {"2_y", "http://h/b/2_y_M", "bob", "A caption", true, true, false, 0},
      {"2_y~0a1b2c3d", "http://h/b/2_Y_M", "", "", false, false, true, 0},
      {"\u0424\u043e\u0442\u043e.jpg", "http://h/\u0424\u043e\u0442\u043e.jpg", "\u0430", "", true, false, false, 0},
      {"Ph%3Fto", "http://h/c/Ph?to_M", "ann", "", true, false, false, 0},
      {"/home/u/Pictures/x.jpg", "/home/u/Pictures/x.jpg", "", "", true, false, false, 19991231},
      {"no-url", "", "", "", true, false, false, 0},
      {"", "", "", "", false, false, false, 0},
  };
  CCollectionPtr list = new CCollection(1);
  for (const Listed& photo : photos) AppendListed(*list, photo);
  ASSERT_EQ(list->items.size(), std::size(photos));
  EXPECT_EQ(list->readyCount, 6);
  auto it = list->items.begin();
  for (const Listed& photo : photos) {
    const CItem& item = **it++;
    EXPECT_EQ(platform::WideToUtf8(item.location), photo.location) << photo.url;
    EXPECT_EQ(item.url, photo.url);
    EXPECT_EQ(item.login, photo.login) << photo.url;
    EXPECT_EQ(item.description, photo.description) << photo.url;
    EXPECT_EQ(item.ready, photo.ready) << photo.url;
    EXPECT_EQ(item.adult, photo.adult) << photo.url;
    EXPECT_EQ(item.distinctName, photo.distinct) << photo.url;
    EXPECT_EQ(item.dateTaken, photo.date) << photo.url;
    EXPECT_FALSE(item.isCollection);
  }
  EXPECT_EQ(it, list->items.end());
  // Each photo given a location its URL does not tell, then let go by its item: the
  // record keeps the location beside everything else.
  for (std::uint32_t i = 0; i < list->items.size(); ++i) {
    CItem& item = *list->items.at(i)->get();
    item.location = u"\u00e9" + platform::Utf8ToWide(std::to_string(i));
  }
  list->items.ReleaseIdle();
  it = list->items.begin();
  for (std::uint32_t i = 0; i < list->items.size(); ++i) {
    const Listed& photo = photos[i];
    EXPECT_EQ(list->items.Location(i), u"\u00e9" + platform::Utf8ToWide(std::to_string(i)));
    EXPECT_EQ(list->items.Url(i), photo.url);
    const CItem& item = **it++;
    EXPECT_EQ(item.login, photo.login) << photo.url;
    EXPECT_EQ(item.description, photo.description) << photo.url;
    EXPECT_EQ(item.ready, photo.ready) << photo.url;
    EXPECT_EQ(item.adult, photo.adult) << photo.url;
    EXPECT_EQ(item.dateTaken, photo.date) << photo.url;
  }
}

TEST(Collection, AnItemLetGoKeepsItsStateInTheList) {
  CCollectionPtr list = MakeList(3, {});
  CItemPtr item = list->NextToDownload(nullptr);
  ASSERT_TRUE(item);
  item->location = u"p0";
  item->ready = true;
  ++list->readyCount;
  item = nullptr;
  // The list alone holds it now; the next walk folds it back into its record.
  EXPECT_EQ(Name(list->NextToShow()), "p0");
  EXPECT_EQ(Name(list->NextToDownload(nullptr)), "http://h/p1_M");
  std::set<platform::WString> names;
  list->CollectReadyNames(names);
  EXPECT_EQ(names, std::set<platform::WString>{u"p0"});
  EXPECT_EQ(list->items.Location(0), u"p0");
  EXPECT_TRUE(list->items.Ready(0));
}

TEST(Collection, AListGrownWhileAPositionIsHeld) {
  CCollectionPtr list = MakeList(2, {0, 1});
  list->showPos = list->items.end();
  CCollection::Position second = std::next(list->items.begin());
  CItemPtr held = second->get();
  list->Append(new CItem(u"p2", false));
  list->items.back()->ready = true;
  ++list->readyCount;
  // The end stays the end, a place stays on its photo, a held item stays the photo's.
  EXPECT_EQ(list->showPos, list->items.end());
  EXPECT_EQ(second->get(), held.get());
  EXPECT_EQ(Name(list->NextToShow()), "p0");
  EXPECT_EQ(Name(list->NextToShow()), "p1");
  EXPECT_EQ(Name(list->NextToShow()), "p2");
  EXPECT_EQ(list->showPos, list->items.end());
  held->ready = false;
  --list->readyCount;
  EXPECT_EQ(Name(list->NextToShow()), "p0");
  EXPECT_EQ(Name(list->NextToShow()), "p2");
}

TEST(Collection, AnItemInFlightOutlivesItsList) {
  CItemPtr item;
  {
    CCollectionPtr list = new CCollection(1);
    AppendListed(*list, {"http://h/a/1_x_M", "http://h/a/1_x_M", "ann", "words", false, true, false, 20200101});
    CCollection::Position position;
    item = list->NextToDownload(&position);
    list->pending[u"1_x"] = position;
    ASSERT_TRUE(item);
  }
  EXPECT_EQ(item->RefCount(), 1);
  EXPECT_EQ(item->location, u"http://h/a/1_x_M");
  EXPECT_EQ(item->login, "ann");
  EXPECT_EQ(item->description, "words");
  EXPECT_EQ(item->dateTaken, 20200101u);
  // A completion for it reaches a newer list, which has it not pending.
  CCollectionPtr newer = MakeList(2, {});
  item->location = u"1_x";
  EXPECT_FALSE(newer->MarkDownloaded(*item));
  EXPECT_EQ(newer->readyCount, 0);
}

TEST(Collection, ShuffleKeepsEachPlaceOnItsPhoto) {
  CCollectionPtr list = MakeList(6, {0, 1, 2, 4, 5});
  list->pending[u"p3"] = std::next(list->items.begin(), 3);
  std::uint32_t draw = 7;
  list->ShuffleFrom(std::next(list->items.begin(), 2), [&draw] { return draw += 5; });
  std::vector<std::string> order;
  for (std::uint32_t i = 0; i < list->items.size(); ++i) order.push_back(platform::WideToUtf8(list->items.Location(i)));
  // The photos from the third on come first in some order, then the first two.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[4], "p0");
  EXPECT_EQ(order[5], "p1");
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 4),
            (std::set<std::string>{"p2", "http://h/p3_M", "p4", "p5"}));
  EXPECT_EQ(platform::WideToUtf8(list->items.Location(list->pending[u"p3"].index())), "http://h/p3_M");
  EXPECT_EQ(list->showPos, list->items.begin());
  EXPECT_EQ(list->downloadPos, list->items.end());
  EXPECT_TRUE(list->MarkDownloaded(CItem(u"p3", false)));
  EXPECT_EQ(list->readyCount, 6);
}

}  // namespace
