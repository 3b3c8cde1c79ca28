/*
 * Decides when the feed may be fetched, using times passed in by the caller; no clock is read
 * here. Requested holds Due at false until Ended, which sets the next time: a full period after
 * success, a growing pause after failure.
 */
#include "slideshow/feed_refresh.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace slideshow {
namespace {

Milliseconds SecondsFromEnvironment(const char* name, Milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view value(text);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The whole text must parse, so "90s" falls back; the upper limit keeps the product with 1000
  // within 64 bits.
  if (error != std::errc() || end != value.data() + value.size() || seconds <= 0 || seconds > 1'000'000'000) {
    return fallback;
  }
  return Milliseconds(seconds * 1000);
}

}  // namespace

Milliseconds FeedRefreshPeriod() { return SecondsFromEnvironment("PHOTOSCR_FEED_REFRESH_SECONDS", kFeedRefreshPeriod); }

Milliseconds FeedFirstRetryPause() {
  return SecondsFromEnvironment("PHOTOSCR_FEED_RETRY_SECONDS", kFeedFirstRetryPause);
}

FeedSchedule::FeedSchedule(Milliseconds period, Milliseconds firstRetry)
    : period_(period), firstRetry_(std::min(firstRetry, period)), pause_(firstRetry_) {}

void FeedSchedule::Requested(Milliseconds) { outstanding_ = true; }

void FeedSchedule::Ended(bool arrived, Milliseconds now) {
  outstanding_ = false;
  offline_ = !arrived;
  if (arrived) {
    failedTries_ = 0;
    pause_ = firstRetry_;
    next_ = now + period_;
    return;
  }
  ++failedTries_;
  // The first failure waits the first pause; each later one twice the one before.
  if (failedTries_ > 1) pause_ = std::min(pause_ * 2, period_);
  // With 60 s and a period of 10800 s, the pauses run 60, 120, 240 and so on to 7680, then stay at
  // 10800.
  next_ = now + pause_;
}

bool FeedSchedule::Due(Milliseconds now) const { return !outstanding_ && now >= next_; }

}  // namespace slideshow
