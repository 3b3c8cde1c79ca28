#pragma once
// Photo items and photo lists, shared by reference between the main thread and
// the download worker. Apart from the reference count, everything in a list is
// read and changed under the storage's lock for that list (or, for the default
// list, by the main thread alone).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // The photos of a list, held compactly: a small fixed record per photo, its texts
  // in one shared buffer (a URL's folder part and a login once per list where they
  // repeat). A photo is made a CItem only when it is asked for (the one shown, the
  // ones on their way); while anyone but the list holds that CItem it is the photo's
  // state, and once the list alone holds it again its state goes back to the record.
  class Items {
   public:
    // A place in the list that stays valid while the list grows at its end; end()
    // is "no position" and stays that while items are appended.
    class iterator {
     public:
      using iterator_category = std::bidirectional_iterator_tag;
      using value_type = CItemPtr;
      using difference_type = std::ptrdiff_t;
      using pointer = CItemPtr*;
      using reference = CItemPtr&;

      iterator() = default;
      // The photo here as an item of its own (made on first use).
      CItemPtr& operator*() const { return items_->Live(index_); }
      CItemPtr* operator->() const { return &items_->Live(index_); }
      iterator& operator++();
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      iterator& operator--();
      iterator operator--(int) {
        iterator before = *this;
        --*this;
        return before;
      }
      // Places compare by index: end() of any list equals a default position.
      friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
      [[nodiscard]] std::uint32_t index() const { return index_; }

     private:
      friend class Items;
      iterator(const Items* items, std::uint32_t index) : items_(items), index_(index) {}
      const Items* items_ = nullptr;
      std::uint32_t index_ = kEnd;
    };
    using const_iterator = iterator;

    static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

    explicit Items(const CCollection& owner) : owner_(owner) {}
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    [[nodiscard]] iterator begin() const { return {this, records_.empty() ? kEnd : 0}; }
    [[nodiscard]] iterator end() const { return {this, kEnd}; }
    [[nodiscard]] iterator at(std::uint32_t index) const { return {this, index < size() ? index : kEnd}; }
    [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(records_.size()); }
    [[nodiscard]] bool empty() const { return records_.empty(); }
    [[nodiscard]] CItemPtr& front() const { return Live(0); }
    [[nodiscard]] CItemPtr& back() const { return Live(size() - 1); }
    void clear();

    // Appends a photo; an item nobody else holds is taken apart into a record and
    // deleted. Returns its index.
    std::uint32_t Append(CItem* item);

    // The photo at index (< size()), without making an item of it.
    [[nodiscard]] bool Ready(std::uint32_t index) const;
    [[nodiscard]] platform::WString Location(std::uint32_t index) const;
    [[nodiscard]] std::string Url(std::uint32_t index) const;
    // Its cache file name (see CacheNameOf).
    [[nodiscard]] platform::WString CacheName(std::uint32_t index) const;
    // Sets its state (on its item where it has one).
    void SetState(std::uint32_t index, bool ready, const platform::WString& location);
    // The index of a photo's item made by this list, or kEnd.
    [[nodiscard]] std::uint32_t IndexOf(const CItem* item) const;
    // Puts the photos in the order given by indexes (a permutation of 0..size()-1).
    void Reorder(const std::vector<std::uint32_t>& order);
    // Gives back to their records the items no one but the list holds any more.
    void ReleaseIdle();

    // The item of the photo at index, made from its record when it has none.
    CItemPtr& Live(std::uint32_t index) const;

   private:
    // Flags of a record.
    static constexpr std::uint8_t kReady = 1, kAdult = 2, kDistinct = 4, kLive = 8;
    // Where its location comes from: its URL, the start of its URL's last part (a cache
    // name; its length is kept), or its own text.
    static constexpr std::uint8_t kLocationUrl = 16, kLocationName = 32;
    // Its texts hold a date, a description.
    static constexpr std::uint8_t kDated = 64, kDescribed = 128;
#pragma pack(push, 1)
    struct Record {
      std::uint32_t text;  // where its texts begin in texts_
      std::uint8_t flags;
    };
#pragma pack(pop)
    // The texts of a record, decoded.
    struct Texts {
      std::string_view folder, tail, login, description, location;
      std::uint32_t date = 0;
    };
    [[nodiscard]] Texts TextsOf(const Record& record) const;
    [[nodiscard]] platform::WString Derived(const Record& record, const Texts& texts) const;
    // Writes a record's texts at the end of texts_ as its flags say (their date and
    // description bits set here); location is its own text, or its length for
    // kLocationName, or nothing for kLocationUrl.
    std::uint32_t WriteTexts(std::uint8_t& flags, std::string_view url, std::string_view login, std::uint32_t date,
                             std::string_view description, std::string_view location);
    void WriteShared(std::string_view text, std::unordered_map<std::string, std::uint32_t>& table);
    [[nodiscard]] std::string_view ReadShared(std::size_t& at) const;
    // Folds an item's state into its record (a location of its own kept only where
    // it cannot be told from the URL).
    void Store(Record& record, const CItem& item);
    // The flags and own location text that give location for url.
    static std::uint8_t LocationOf(const platform::WString& location, std::string_view url, std::string& own);

    const CCollection& owner_;
    std::vector<Record> records_;
    std::string texts_;
    // Repeated texts (URL folder parts, logins), each once; a record names them by number.
    std::vector<std::string> shared_;
    std::unordered_map<std::string, std::uint32_t> folders_, logins_;
    mutable std::unordered_map<std::uint32_t, CItemPtr> live_;
  };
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
  // The same among every ready photo of the list.
  void PickStart(std::set<platform::WString>& startNames, const RandomSource& random = ThreadRandom);

  // True when the n photos from showPos on (at most as many as the list has) are
  // cached, or cached or on their way where the download position is ahead.
  [[nodiscard]] bool HasReadyAhead(int n) const;

  // Marks the pending photo named item.location ready; false when that name is not
  // pending here (a late or repeated completion).
  bool MarkDownloaded(const CItem& item);

  // Marks ready every photo not cached yet whose cache name is name.
  void MarkCachedByName(const platform::WString& name);

  // Marks the photo of this item not ready; false when it is not this list's or was not ready.
  bool Unready(CItem& item);

  // Moves the photos from first on to the front in a random order, the ones before
  // them after them in their order; showing starts again at the front.
  void ShuffleFrom(Position first, const RandomSource& random);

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
  Items items{*this};
  std::int32_t readyCount = 0;
  Position downloadPos;
  Position showPos;

 private:
  void PickStartAt(const std::vector<std::uint32_t>& ready, std::set<platform::WString>& startNames,
                   const RandomSource& random);
};

using CCollectionPtr = tlib::CRefPoint<CCollection>;
