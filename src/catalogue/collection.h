#pragma once
// Photo items and photo lists, shared by reference between the main thread and
// the download worker. Apart from the reference count, everything in a list is
// read and changed under the storage's lock for that list (or, for the default
// list, by the main thread alone).

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/ref_point.h"
#include "platform/text.h"

class PhotoSource;

class CItem : public tlib::CRefPointHelperMT {
 public:
  // A photo: location is its image URL (not cached) or its cache file name (cached).
  CItem(platform::WString location, bool adult);
  ~CItem() override = default;

  bool isCollection = false;
  platform::WString location;
  bool adult = false;
  bool ready = false;
  // Not cached yet, and its cache name is DistinctCacheFileName of the URL: its
  // ordinary name is taken by another photo of the list on a file system that
  // ignores letter case.
  bool distinctName = false;
  // When the photo was taken (or published) as its list says, as the number YYYYMMDD;
  // 0 when the list gives no date. Set when the item is made and never changed.
  std::uint32_t dateTaken = 0;
  // The credits from the photo list, UTF-8 as stored: the author's login and the image URL
  // the photo was listed under (kept when location becomes the cache file name). Set when
  // the item is made and never changed, so either thread may read them.
  std::string login;
  std::string url;
  // The photo's description (an Immich caption, a feed item's title); mostly empty.
  std::string description;

 protected:
  // For a collection: no location yet, not adult, not ready.
  CItem();
};

using CItemPtr = tlib::CRefPoint<CItem>;

// The pseudo-random numbers a list builder draws from; tests pass their own.
using RandomSource = std::function<std::uint32_t()>;

// Seeds the calling thread's generator (each thread that builds lists seeds its own).
void SeedThreadRandom(std::uint32_t seed);

// The next number of the calling thread's generator (seeded with 1 until seeded).
[[nodiscard]] std::uint32_t ThreadRandom();

class CCollection : public CItem {
 public:
  using Items = std::list<CItemPtr>;
  // Stays valid while items grow at the end; end() is "no position".
  using Position = Items::iterator;

  // An empty list of the given kind (1 top, 2 new, 3 user, 0 none of these).
  explicit CCollection(std::int32_t kind);
  ~CCollection() override = default;

  // Appends an item, taking a reference; a ready item also raises readyCount.
  void Append(CItem* item);

  // The next ready item, or null; moves showPos. Null without moving when nothing is
  // ready, and once at every wrap-around while fewer than 2 items are ready.
  [[nodiscard]] CItem* NextToShow();

  // The next item that is not ready and its position, or null (position = end) when
  // every item is ready or the list is empty; wraps around at most once.
  [[nodiscard]] CItem* NextToDownload(Position* position);

  // Chooses the first photo of a freshly built list: readyItems are its ready items
  // in list order, startNames the names already used as start photos (updated).
  // Draws from random; index 0 is never drawn, so with one ready item the list
  // starts at its beginning.
  void PickStart(const std::vector<CItem*>& readyItems, std::set<platform::WString>& startNames,
                 const RandomSource& random = ThreadRandom);

  // True when the n photos from showPos on (at most as many as the list has) are
  // cached, or cached or on their way where the download position is ahead.
  [[nodiscard]] bool HasReadyAhead(int n) const;

  // Marks the pending photo named item.location ready; false when that name is not
  // pending here (a late or repeated completion).
  bool MarkDownloaded(const CItem& item);

  // The cache file name of one of its items: ItemCacheName for the photo service's
  // names, else (namer set) the location of a ready item or namer's name of its URL.
  [[nodiscard]] platform::WString CacheNameOf(const CItem& item) const;

  // Inserts the location (cache file name) of every ready item.
  void CollectReadyNames(std::set<platform::WString>& names) const;

  // Inserts the cache file name of every item, cached or not (none for an item
  // without one).
  void CollectNames(std::set<platform::WString>& names) const;

  // Deletes folder + name for every item, cached here or not (another process may
  // have fetched it), whose cache name is not in keep; failures are ignored.
  void DeleteUnusedFiles(const platform::WString& folder,
                         const std::set<platform::WString>& keep) const;

  std::int32_t kind = 0;
  // The source whose own cache names its photos have (Immich, a feed); null for the
  // photo service's names and for a default list. Outlives the list's use.
  const PhotoSource* namer = nullptr;
  std::string feedText;
  std::map<platform::WString, Position> pending;
  Items items;
  std::int32_t readyCount = 0;
  Position downloadPos;
  Position showPos;
};

using CCollectionPtr = tlib::CRefPoint<CCollection>;
