#pragma once
// Which photo of the walk goes to which monitor when each monitor shows a photo of
// its own: a portrait monitor takes the next portrait photo, a landscape one the
// next landscape photo, from a short look-ahead of the walk. Photos passed over stay
// in walk order for the next monitors and slides, so none is skipped or shown twice
// because of the matching.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace slideshow {

enum class Shape { landscape, portrait };

// Taller than wide is portrait; a square counts as landscape.
[[nodiscard]] inline Shape ShapeOf(int width, int height) {
  return height > width ? Shape::portrait : Shape::landscape;
}

// Photos of the walk read ahead to find one of the wanted shape: enough to get past a
// short run of the other shape, few enough that the walk's order stays close.
inline constexpr std::size_t kMatchLookahead = 6;

// Photos remembered as read from the walk, to see it come round: far more than a
// photo can wait in the look-ahead, since each one waits behind at most
// kMatchLookahead others.
inline constexpr std::size_t kMatchHistory = 8 * kMatchLookahead;

// `Entry` has a `shape` member and `bool SameAs(const Entry&) const` (the same photo).
template <typename Entry>
class PhotoMatcher {
 public:
  // The next photo of the walk, nothing when the walk has none.
  using Pull = std::function<std::optional<Entry>()>;

  // The first photo of shape `wanted` among those read ahead, reading on up to
  // kMatchLookahead; else the first photo read ahead (any shape); nothing when the
  // walk is empty. A photo the walk gives again soon after it gave it means the walk
  // came round: that photo waits until every photo of the pass before it is taken.
  [[nodiscard]] std::optional<Entry> Take(Shape wanted, const Pull& pull) {
    if (auto it = FirstOfShape(wanted); it != ahead_.end()) return TakeAt(it);
    while (ahead_.size() < kMatchLookahead && (ahead_.empty() || ahead_.back().pass == pass_)) {
      std::optional<Entry> next = pull();
      if (!next) break;
      if (SeenThisPass(*next)) {
        ++pass_;
        recent_.clear();
      }
      recent_.push_back(*next);
      if (recent_.size() > kMatchHistory) recent_.pop_front();
      ahead_.push_back({std::move(*next), pass_});
      if (auto it = FirstOfShape(wanted); it != ahead_.end()) return TakeAt(it);
    }
    if (ahead_.empty()) return std::nullopt;
    return TakeAt(ahead_.begin());
  }

  // Forgets the photos read ahead (a new list, the end of the run).
  void Clear() {
    ahead_.clear();
    recent_.clear();
  }

  [[nodiscard]] std::size_t waiting() const { return ahead_.size(); }

 private:
  struct Waiting {
    Entry entry;
    std::size_t pass;
  };
  using Iterator = typename std::deque<Waiting>::iterator;

  // The first photo of that shape among those of the oldest pass still waiting.
  Iterator FirstOfShape(Shape wanted) {
    for (auto it = ahead_.begin(); it != ahead_.end() && it->pass == ahead_.front().pass; ++it) {
      if (it->entry.shape == wanted) return it;
    }
    return ahead_.end();
  }

  bool SeenThisPass(const Entry& entry) const {
    for (const Entry& seen : recent_) {
      if (seen.SameAs(entry)) return true;
    }
    return false;
  }

  std::optional<Entry> TakeAt(Iterator it) {
    Entry taken = std::move(it->entry);
    ahead_.erase(it);
    return taken;
  }

  std::deque<Waiting> ahead_;
  std::deque<Entry> recent_;  // the last kMatchHistory photos read in this pass
  std::size_t pass_ = 0;
};

}  // namespace slideshow
