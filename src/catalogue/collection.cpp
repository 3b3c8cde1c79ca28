/*
 * Holds photo lists as compact records and picks from them what to show and what to download next.
 * An added photo is broken into a small record and a run of bytes in a shared text buffer. It is
 * built again as an item when asked for, and its ready state and location are folded back once
 * only the list refers to it. Both pickers do this folding first, so a caller must take its own
 * reference on a returned item before asking for the next. Choosing a start, marking by name and
 * shuffling work on indexes instead, without building items.
 */
#include "catalogue/collection.h"

#include <algorithm>
#include <random>

#include "catalogue/image_cache.h"
#include "catalogue/photo_source.h"

namespace {

// std::minstd_rand is small and cheap, like the run-time library's generator the
// list builders were meant to draw from.
thread_local std::minstd_rand thread_generator{1};

// A repeated text is kept once per list up to this many different ones; past that,
// each record holds its own copy.
constexpr std::size_t kMaxShared = 4096;

// Writes seven bits per byte, lowest first, with the high bit set while more follow. 300 becomes
// the bytes AC 02, and a number below 128 takes one byte.
void WriteNumber(std::string& out, std::uint32_t number) {
  while (number >= 0x80) {
    out.push_back(static_cast<char>((number & 0x7F) | 0x80));
    number >>= 7;
  }
  out.push_back(static_cast<char>(number));
}

// Undoes WriteNumber and leaves at just past the number: AC 02 gives 44 + (2 << 7) = 300. There is
// no length check, so at must stand where a number was written.
std::uint32_t ReadNumber(const std::string& in, std::size_t& at) {
  std::uint32_t number = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    number |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return number;
  }
}

// The view ends at the terminating NUL, and at moves past it. It points into the buffer itself, so
// it must not be used after the buffer has grown.
std::string_view ReadText(const std::string& in, std::size_t& at) {
  const std::string_view text(in.data() + at);
  at += text.size() + 1;
  return text;
}

// True when the wide text is the ASCII bytes of utf8.
bool SameAscii(platform::WStringView wide, std::string_view utf8) {
  if (wide.size() != utf8.size()) return false;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] >= 0x80 || wide[i] != static_cast<unsigned char>(utf8[i])) return false;
  }
  return true;
}

}  // namespace

CItem::CItem(platform::WString location_, bool adult_)
    : location(std::move(location_)), adult(adult_) {}

CItem::CItem() { isCollection = true; }

// The generator is thread_local, so seeding it leaves the sequences of other threads as they were.
void SeedThreadRandom(std::uint32_t seed) { thread_generator.seed(seed); }

std::uint32_t ThreadRandom() { return static_cast<std::uint32_t>(thread_generator()); }

// --- the compact records ---------------------------------------------------------

CCollection::Items::iterator& CCollection::Items::iterator::operator++() {
  // Stepping past the last photo gives kEnd rather than the size, so the place still means "no
  // position" when photos are appended later. Stepping on from kEnd stays there.
  if (index_ != kEnd) index_ = index_ + 1 >= items_->size() ? kEnd : index_ + 1;
  return *this;
}

CCollection::Items::iterator& CCollection::Items::iterator::operator--() {
  // From the end this goes to the last photo. In an empty list 0 - 1 wraps to 0xFFFFFFFF, which is
  // kEnd, so the place stays at the end; stepping back from index 0 gives kEnd too.
  index_ = index_ == kEnd ? items_->size() - 1 : index_ - 1;
  return *this;
}

// Empties the storage only: readyCount, pending and the two positions belong to CCollection and
// keep their values. Items that others still hold live on without the list.
void CCollection::Items::clear() {
  records_.clear();
  records_.shrink_to_fit();
  std::string().swap(texts_);
  shared_.clear();
  folders_.clear();
  logins_.clear();
  live_.clear();
}

void CCollection::Items::WriteShared(std::string_view text, std::unordered_map<std::string, std::uint32_t>& table) {
  std::string key(text);
  auto found = table.find(key);
  if (found == table.end() && shared_.size() < kMaxShared) {
    shared_.push_back(key);
    // The number is the size after the push, so numbering starts at 1 and 0 stays free to announce
    // a text written in place. Folders and logins have separate tables but draw numbers from the
    // same shared_, so they also share its limit.
    found = table.emplace(std::move(key), static_cast<std::uint32_t>(shared_.size())).first;
  }
  if (found != table.end()) {
    WriteNumber(texts_, found->second);
    return;
  }
  WriteNumber(texts_, 0);
  texts_.append(text);
  texts_.push_back('\0');
}

// The view points into shared_ or texts_, so the next write to either may invalidate it.
std::string_view CCollection::Items::ReadShared(std::size_t& at) const {
  const std::uint32_t number = ReadNumber(texts_, at);
  if (number != 0) return shared_[number - 1];
  return ReadText(texts_, at);
}

// Appends folder, tail, login, date, description and location in that order and returns where they
// start. TextsOf must read the same order, since only the flags tell which optional parts exist.
// "x/y/cat.jpg" splits into folder "x/y/" and tail "cat.jpg"; a URL without a slash is all tail.
std::uint32_t CCollection::Items::WriteTexts(std::uint8_t& flags, std::string_view url, std::string_view login,
                                             std::uint32_t date, std::string_view description,
                                             std::string_view location) {
  const auto start = static_cast<std::uint32_t>(texts_.size());
  const std::size_t slash = url.rfind('/');
  const std::size_t split = slash == std::string_view::npos ? 0 : slash + 1;
  WriteShared(url.substr(0, split), folders_);
  texts_.append(url.substr(split));
  texts_.push_back('\0');
  WriteShared(login, logins_);
  // What most photos lack takes no room: a date, a description.
  flags = static_cast<std::uint8_t>(flags & ~(kDated | kDescribed));
  if (date != 0) {
    flags |= kDated;
    // The date is four raw bytes, lowest first. They may include zeros, so they are read by count
    // and not up to a NUL.
    for (int shift = 0; shift < 32; shift += 8) texts_.push_back(static_cast<char>((date >> shift) & 0xFF));
  }
  if (!description.empty()) {
    flags |= kDescribed;
    texts_.append(description);
    texts_.push_back('\0');
  }
  // The location comes last, so a record that stops using its own keeps its texts.
  if ((flags & kLocationName) != 0) {
    // A single byte without a NUL: the name's length plus one, as LocationOf made it.
    texts_.append(location.substr(0, 1));
  } else if ((flags & kLocationUrl) == 0) {
    texts_.append(location);
    texts_.push_back('\0');
  }
  return start;
}

CCollection::Items::Texts CCollection::Items::TextsOf(const Record& record) const {
  Texts texts;
  std::size_t at = record.text;
  texts.folder = ReadShared(at);
  texts.tail = ReadText(texts_, at);
  texts.login = ReadShared(at);
  if ((record.flags & kDated) != 0) {
    for (int shift = 0; shift < 32; shift += 8) {
      texts.date |= static_cast<std::uint32_t>(static_cast<unsigned char>(texts_[at++])) << shift;
    }
  }
  if ((record.flags & kDescribed) != 0) texts.description = ReadText(texts_, at);
  if ((record.flags & kLocationName) != 0) {
    texts.location = std::string_view(texts_.data() + at, 1);
  } else if ((record.flags & kLocationUrl) == 0) {
    texts.location = ReadText(texts_, at);
  }
  return texts;
}

// Rebuilds the location in the way the flags name: the whole URL, the first characters of its
// tail, or the record's own text. With tail "cat.jpg?s=1" and a stored byte of 8, the result is
// the first 7 characters, "cat.jpg".
platform::WString CCollection::Items::Derived(const Record& record, const Texts& texts) const {
  const std::uint8_t flags = record.flags;
  if ((flags & kLocationUrl) != 0) {
    platform::WString url = platform::Utf8ToWide(texts.folder);
    url += platform::Utf8ToWide(texts.tail);
    return url;
  }
  if ((flags & kLocationName) != 0) {
    // A cached photo named as the photo service names it: its name begins its URL's last part.
    return platform::Utf8ToWide(texts.tail.substr(0, texts.location.empty() ? 0 : texts.location[0] - 1));
  }
  return platform::Utf8ToWide(texts.location);
}

// Tries the cheapest form first: no text when the location equals the URL, one byte when it starts
// the URL's last part, otherwise the full text. The first two need plain ASCII, where characters
// and bytes count the same.
std::uint8_t CCollection::Items::LocationOf(const platform::WString& location, std::string_view url,
                                           std::string& own) {
  own.clear();
  if (!url.empty() && SameAscii(location, url)) return kLocationUrl;
  const std::size_t slash = url.rfind('/');
  const std::string_view tail = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // A name of at most 126 characters at the start of the URL's last part is kept as its length.
  if (!location.empty() && location.size() < 127 && location.size() <= tail.size() &&
      SameAscii(location, tail.substr(0, location.size()))) {
    // Lengths 1 to 126 are stored as 2 to 127, which stay positive even where char is signed, so
    // Derived can subtract 1 directly.
    own.push_back(static_cast<char>(location.size() + 1));
    return kLocationName;
  }
  own = platform::WideToUtf8(location);
  return 0;
}

std::uint32_t CCollection::Items::Append(CItem* item) {
  const CItemPtr hold = item;  // deletes an item nobody else holds on leaving
  const auto index = static_cast<std::uint32_t>(records_.size());
  Record record{0, 0};
  if (item->adult) record.flags |= kAdult;
  if (item->distinctName) record.flags |= kDistinct;
  if (item->ready) record.flags |= kReady;
  std::string own;
  record.flags |= LocationOf(item->location, item->url, own);
  record.text = WriteTexts(record.flags, item->url, item->login, item->dateTaken, item->description, own);
  records_.push_back(record);
  // Someone else holds the item: it stays the photo's state until they let it go.
  if (item->RefCount() > 1) {
    records_.back().flags |= kLive;
    // The copy in live_ adds a reference, and kLive must go with it: readers that see the flag use
    // the map entry without checking that it exists.
    live_.emplace(index, hold);
  }
  return index;
}

// The returned reference stays good while other items are added to the map, but not once
// ReleaseIdle erases this entry.
CItemPtr& CCollection::Items::Live(std::uint32_t index) const {
  auto found = live_.find(index);
  if (found != live_.end()) return found->second;
  // Building the item does not change the photo, so this is const; only the kLive flag in the
  // record has to be set, hence the cast.
  Record& record = const_cast<Record&>(records_[index]);
  const Texts texts = TextsOf(record);
  CItem* item = new CItem(Derived(record, texts), (record.flags & kAdult) != 0);
  item->ready = (record.flags & kReady) != 0;
  item->distinctName = (record.flags & kDistinct) != 0;
  item->dateTaken = texts.date;
  item->login = texts.login;
  item->url.reserve(texts.folder.size() + texts.tail.size());
  item->url.append(texts.folder).append(texts.tail);
  item->description = texts.description;
  record.flags |= kLive;
  return live_.emplace(index, CItemPtr(item)).first->second;
}

// Takes back only ready and location. A change to another field of the item is lost when the item
// is released.
void CCollection::Items::Store(Record& record, const CItem& item) {
  record.flags = static_cast<std::uint8_t>((record.flags & ~(kReady | kLive)) | (item.ready ? kReady : 0));
  const Texts texts = TextsOf(record);
  if (Derived(record, texts) == item.location) return;
  // The URL, login and description are copied before WriteTexts, because the views in texts point
  // into buffers that it extends.
  const std::string url = std::string(texts.folder) + std::string(texts.tail);
  std::string own;
  const std::uint8_t from = LocationOf(item.location, url, own);
  record.flags = static_cast<std::uint8_t>((record.flags & ~(kLocationUrl | kLocationName)) | from);
  if (from == kLocationUrl) return;
  // Rare: the texts again, with the new location's own text.
  record.text = WriteTexts(record.flags, url, std::string(texts.login), texts.date, std::string(texts.description),
                           own);
}

void CCollection::Items::ReleaseIdle() {
  for (auto it = live_.begin(); it != live_.end();) {
    // Only the list holds it, and only the list hands it out (under the list's lock).
    if (it->second->RefCount() == 1) {
      // The state must be stored before the erase, which drops the last reference and deletes the
      // item.
      Store(records_[it->first], *it->second);
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CCollection::Items::Ready(std::uint32_t index) const {
  const Record& record = records_[index];
  if ((record.flags & kLive) != 0) return live_.find(index)->second->ready;
  return (record.flags & kReady) != 0;
}

platform::WString CCollection::Items::Location(std::uint32_t index) const {
  const Record& record = records_[index];
  if ((record.flags & kLive) != 0) return live_.find(index)->second->location;
  return Derived(record, TextsOf(record));
}

// Read from the record even when an item exists, since the URL never changes after the item is
// made.
std::string CCollection::Items::Url(std::uint32_t index) const {
  const Texts texts = TextsOf(records_[index]);
  std::string url;
  url.reserve(texts.folder.size() + texts.tail.size());
  return url.append(texts.folder).append(texts.tail);
}

platform::WString CCollection::Items::CacheName(std::uint32_t index) const {
  const Record& record = records_[index];
  if ((record.flags & kLive) != 0) return owner_.CacheNameOf(*live_.find(index)->second);
  const Texts texts = TextsOf(record);
  // For a ready photo the location already is the cache file name; the names worked out below are
  // for photos not cached yet.
  if ((record.flags & kReady) != 0) return Derived(record, texts);
  if (owner_.namer != nullptr) return owner_.namer->CacheName(Url(index));
  const platform::WString location = Derived(record, texts);
  return (record.flags & kDistinct) != 0 ? DistinctCacheFileName(location) : CacheFileName(location);
}

void CCollection::Items::SetState(std::uint32_t index, bool ready, const platform::WString& location) {
  Record& record = records_[index];
  if ((record.flags & kLive) != 0) {
    CItem& item = *live_.find(index)->second;
    item.ready = ready;
    item.location = location;
    return;
  }
  // A stand-alone item is enough to carry the new state, because Store reads only its ready flag
  // and location.
  CItem state(location, false);
  state.ready = ready;
  Store(record, state);
}

// Searches only the photos that have an item now, so an item already released or from another list
// gives kEnd.
std::uint32_t CCollection::Items::IndexOf(const CItem* item) const {
  for (const auto& [index, live] : live_) {
    if (live.get() == item) return index;
  }
  return kEnd;
}

// order[to] is the old index of the photo that moves to place to: {2, 0, 1} puts the third photo
// first. Items are keyed by index, so live_ is rebuilt along with the records.
void CCollection::Items::Reorder(const std::vector<std::uint32_t>& order) {
  std::vector<Record> records;
  records.reserve(records_.size());
  std::unordered_map<std::uint32_t, CItemPtr> live;
  for (std::uint32_t to = 0; to < order.size(); ++to) {
    records.push_back(records_[order[to]]);
    auto found = live_.find(order[to]);
    if (found != live_.end()) live.emplace(to, std::move(found->second));
  }
  records_.swap(records);
  live_.swap(live);
}

// --- the list ------------------------------------------------------------------

CCollection::CCollection(std::int32_t kind_)
    : kind(kind_), downloadPos(items.begin()), showPos(items.begin()) {}

void CCollection::Append(CItem* item) {
  // Read before the item is handed over, since items.Append deletes an item that nobody else
  // holds.
  if (item->ready) ++readyCount;
  items.Append(item);
}

CItem* CCollection::NextToShow() {
  if (readyCount == 0) return nullptr;
  items.ReleaseIdle();
  for (;;) {
    if (showPos == items.end()) {
      showPos = items.begin();
      // With one ready photo, calls give the photo, then null, then the photo again. From two on
      // the search goes straight round, and it ends only because readyCount agrees with the
      // records.
      if (readyCount < 2) return nullptr;
    }
    const std::uint32_t index = (showPos++).index();
    if (items.Ready(index)) return items.Live(index).get();
  }
}

// Handing out an item does not mark it, so one still not ready comes up again after the wrap.
CItem* CCollection::NextToDownload(Position* position) {
  items.ReleaseIdle();
  bool wrapped = false;
  for (;;) {
    if (downloadPos == items.end()) {
      if (wrapped || items.empty()) {
        if (position != nullptr) *position = items.end();
        return nullptr;
      }
      downloadPos = items.begin();
      wrapped = true;
    }
    const std::uint32_t index = downloadPos.index();
    if (items.Ready(index)) {
      ++downloadPos;
      continue;
    }
    if (position != nullptr) *position = downloadPos;
    ++downloadPos;
    return items.Live(index).get();
  }
}

void CCollection::PickStart(const std::vector<CItem*>& readyItems, std::set<platform::WString>& startNames,
                            const RandomSource& random) {
  std::vector<std::uint32_t> ready;
  ready.reserve(readyItems.size());
  // An item that is not live in this list becomes kEnd, and drawing it makes PickStartAt fall back
  // to the beginning.
  for (const CItem* item : readyItems) ready.push_back(items.IndexOf(item));
  PickStartAt(ready, startNames, random);
}

void CCollection::PickStart(std::set<platform::WString>& startNames, const RandomSource& random) {
  std::vector<std::uint32_t> ready;
  ready.reserve(static_cast<std::size_t>(readyCount));
  for (std::uint32_t index = 0; index < items.size(); ++index) {
    if (items.Ready(index)) ready.push_back(index);
  }
  PickStartAt(ready, startNames, random);
}

void CCollection::PickStartAt(const std::vector<std::uint32_t>& ready, std::set<platform::WString>& startNames,
                              const RandomSource& random) {
  // Draws made before falling back to the beginning of the list.
  constexpr int kStartDraws = 5;
  showPos = items.begin();
  downloadPos = items.begin();
  if (ready.empty()) return;
  if (ready.size() >= 2) {
    for (int draw = 0; draw < kStartDraws; ++draw) {
      const std::size_t idx = random() % ready.size();
      // The draw is an index into ready, not into the list. A 0 uses up the draw: with four ready
      // photos, one of the four remainders is lost this way.
      if (idx == 0) continue;
      const Position found = items.at(ready[idx]);
      if (found == items.end()) break;
      platform::WString name = items.Location(found.index());
      // A name already used is skipped on the first four draws and accepted on the fifth, so a
      // list whose names are all taken can still start away from its beginning.
      if (startNames.count(name) != 0 && draw != kStartDraws - 1) continue;
      showPos = found;
      downloadPos = found;
      startNames.insert(std::move(name));
      return;
    }
  }
  if (items.empty()) return;
  platform::WString first = items.Location(0);
  if (startNames.count(first) != 0) {
    // The first photo was already a start elsewhere, so showing begins with a wrap: NextToShow
    // returns null first if fewer than two photos are ready. downloadPos stays at the beginning.
    showPos = items.end();
  } else {
    startNames.insert(std::move(first));
  }
}

bool CCollection::Unready(CItem& item) {
  const std::uint32_t index = items.IndexOf(&item);
  if (index == Items::kEnd || !item.ready) return false;
  // IndexOf found it, so this item is the photo's live state; the record follows when the item is
  // released.
  item.ready = false;
  --readyCount;
  return true;
}

void CCollection::MarkCachedByName(const platform::WString& name) {
  for (std::uint32_t index = 0; index < items.size(); ++index) {
    // Photos already ready are passed over, so readyCount rises once per photo. Several photos may
    // share the name, so the scan goes on after a match.
    if (!items.Ready(index) && items.CacheName(index) == name) {
      items.SetState(index, true, name);
      ++readyCount;
    }
  }
}

void CCollection::ShuffleFrom(Position first, const RandomSource& random) {
  const std::uint32_t start = first == items.end() ? items.size() : first.index();
  std::vector<std::uint32_t> order;
  order.reserve(items.size());
  for (std::uint32_t index = start; index < items.size(); ++index) order.push_back(index);
  // Shuffles only the photos from first on, before the earlier ones are added behind them. With
  // five photos and first at 3, the result is 3 4 0 1 2 or 4 3 0 1 2.
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random() % i]);
  for (std::uint32_t index = 0; index < start; ++index) order.push_back(index);
  items.Reorder(order);
  // The inverse of order, from old index to new. Pending positions are plain indexes and would
  // otherwise point at different photos after the move.
  std::vector<std::uint32_t> placeOf(order.size());
  for (std::uint32_t to = 0; to < order.size(); ++to) placeOf[order[to]] = to;
  for (auto& [name, position] : pending) {
    if (position != items.end()) position = items.at(placeOf[position.index()]);
  }
  showPos = items.begin();
  // From the end, the next NextToDownload wraps to the front at once and, that being its one wrap,
  // passes over the list a single time.
  downloadPos = items.end();
}
