#pragma once
// When a long run asks for the feed again: a while after each feed that came, and
// after a failed download again after a pause that doubles from try to try, so a
// run that started offline picks the feed up once the network is back.

#include <chrono>
#include <cstdint>

namespace slideshow {

using Milliseconds = std::chrono::milliseconds;

// The feed is fetched again this long after the last one came (a build setting).
#ifndef PHOTOSCR_FEED_REFRESH_SECONDS
#define PHOTOSCR_FEED_REFRESH_SECONDS 10800
#endif
inline constexpr Milliseconds kFeedRefreshPeriod{std::int64_t{PHOTOSCR_FEED_REFRESH_SECONDS} * 1000};
// The pause before the first try after a failed download; each further try waits
// twice as long, at most the refresh period.
inline constexpr Milliseconds kFeedFirstRetryPause{60'000};

// The refresh period and the first retry pause of this run: the constants above,
// or the whole seconds in PHOTOSCR_FEED_REFRESH_SECONDS and PHOTOSCR_FEED_RETRY_SECONDS
// when those are set (tests shorten them); a value that is not a positive number is
// ignored.
[[nodiscard]] Milliseconds FeedRefreshPeriod();
[[nodiscard]] Milliseconds FeedFirstRetryPause();

class FeedSchedule {
 public:
  FeedSchedule(Milliseconds period, Milliseconds firstRetry);

  // A feed download was asked for at `now`.
  void Requested(Milliseconds now);
  // The download asked for ended at `now`: the feed came, or it failed.
  void Ended(bool arrived, Milliseconds now);
  // True when no download is outstanding and the next one is due at `now`.
  [[nodiscard]] bool Due(Milliseconds now) const;

  // True while the last download that ended failed (until a feed comes).
  [[nodiscard]] bool offline() const { return offline_; }
  // Failed downloads since the last feed came.
  [[nodiscard]] int failedTries() const { return failedTries_; }
  // The pause after the last failed download (the first pause while none failed).
  [[nodiscard]] Milliseconds pause() const { return pause_; }

 private:
  Milliseconds period_;
  Milliseconds firstRetry_;
  Milliseconds pause_;
  Milliseconds next_{0};
  bool outstanding_ = false;
  bool offline_ = false;
  int failedTries_ = 0;
};

}  // namespace slideshow
