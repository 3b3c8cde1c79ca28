/*
 * Keeps two independent cursors over one list of photos, showPos for the slideshow and downloadPos
 * for fetching. Append fills the list, PickStart then places both cursors, and NextToShow and
 * NextToDownload each advance their own, wrapping at the end. NextToShow trusts readyCount, so
 * code that changes a ready flag must change the count with it.
 */
#include "catalogue/collection.h"

#include <random>

namespace {

// std::minstd_rand is small and cheap, like the run-time library's generator the
// list builders were meant to draw from.
thread_local std::minstd_rand thread_generator{1};

}  // namespace

CItem::CItem(platform::WString location_, bool adult_)
    : location(std::move(location_)), adult(adult_) {}

CItem::CItem() { isCollection = true; }

void SeedThreadRandom(std::uint32_t seed) { thread_generator.seed(seed); }

std::uint32_t ThreadRandom() { return static_cast<std::uint32_t>(thread_generator()); }

// On an empty list begin() equals end(), and appending leaves both positions there until PickStart
// or a wrap-around moves them.
CCollection::CCollection(std::int32_t kind_)
    : kind(kind_), downloadPos(items.begin()), showPos(items.begin()) {}

void CCollection::Append(CItem* item) {
  items.emplace_back(item);
  if (item->ready) ++readyCount;
}

CItem* CCollection::NextToShow() {
  if (readyCount == 0) return nullptr;
  // Ends because at least one item is ready. With exactly one, calls alternate between that photo
  // and null.
  for (;;) {
    if (showPos == items.end()) {
      showPos = items.begin();
      if (readyCount < 2) return nullptr;
    }
    CItem* item = (showPos++)->get();
    if (item->ready) return item;
  }
}

CItem* CCollection::NextToDownload(Position* position) {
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
    CItem* item = downloadPos->get();
    if (item->ready) {
      ++downloadPos;
      continue;
    }
    if (position != nullptr) *position = downloadPos;
    // Stepping past the returned item lets repeated calls queue different photos, although none of
    // them is ready yet.
    ++downloadPos;
    return item;
  }
}

void CCollection::PickStart(const std::vector<CItem*>& readyItems,
                            std::set<platform::WString>& startNames, const RandomSource& random) {
  // Draws made before falling back to the beginning of the list.
  constexpr int kStartDraws = 5;
  showPos = items.begin();
  downloadPos = items.begin();
  if (readyItems.empty()) return;
  if (readyItems.size() >= 2) {
    for (int draw = 0; draw < kStartDraws; ++draw) {
      const std::size_t idx = random() % readyItems.size();
      if (idx == 0) continue;
      CItem* item = readyItems[idx];
      // A name already used costs one draw, but the fifth draw accepts it, so repeats are possible
      // when few photos are ready.
      if (startNames.count(item->location) != 0 && draw != kStartDraws - 1) continue;
      Position found = items.begin();
      while (found != items.end() && found->get() != item) ++found;
      if (found == items.end()) break;
      showPos = found;
      downloadPos = found;
      startNames.insert(item->location);
      return;
    }
  }
  if (items.empty()) return;
  const platform::WString& first = items.front()->location;
  if (startNames.count(first) != 0) {
    // From end() the first NextToShow wraps, which gives null when only one item is ready, so the
    // caller can turn to another list. downloadPos stays at the beginning.
    showPos = items.end();
  } else {
    startNames.insert(first);
  }
}
