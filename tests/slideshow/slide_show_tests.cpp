#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "slideshow/feed_refresh.h"
#include "slideshow/slide_show.h"
#include "support/scoped_variable.h"

namespace {

TEST(StatPingTest, DueAtTheFirstSlideAndAfterTenHours) {
  constexpr std::uint32_t kHours10 = 36'000'000;
  const struct {
    std::uint32_t last, now;
    bool due;
  } cases[] = {
      {0, 12345, true},                         // never sent
      {1000, 1000 + kHours10, false},           // exactly 10 hours: not yet
      {1000, 1000 + kHours10 + 1, true},
      {0xFFFFFF00u, 0x100u, false},             // the tick counter wrapped 512 ms later
      {0xFFFFFF00u, 0xFFFFFF00u + kHours10 + 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatPingDue(c.last, c.now), c.due) << c.last << " -> " << c.now;
  }
}

TEST(StatPingTest, ARunOfTwentyFiveHoursPingsThreeTimes) {
  // A slide a minute, starting just before the tick counter wraps.
  std::uint32_t last = 0;
  int pings = 0;
  std::uint32_t now = 0xFFF00000u;
  for (int minute = 0; minute < 25 * 60; ++minute, now += 60'000) {
    if (StatPingDue(last, now)) {
      last = now;
      ++pings;
    }
  }
  EXPECT_EQ(pings, 3);
}

TEST(FeedScheduleTest, PausesDoubleFromTheFirstUpToThePeriodAndAFeedStartsThePeriod) {
  using slideshow::FeedSchedule;
  using ms = slideshow::Milliseconds;
  constexpr ms kMinute{60'000};
  FeedSchedule schedule(180 * kMinute, kMinute);
  schedule.Requested(ms{0});
  EXPECT_FALSE(schedule.Due(ms{0})) << "a download is outstanding";
  EXPECT_FALSE(schedule.offline());
  // Failed tries at these times: each waits twice the pause before, at most the period.
  ms now{0};
  const int pauses[] = {1, 2, 4, 8, 16, 32, 64, 128, 180, 180};
  for (int minutes : pauses) {
    SCOPED_TRACE(minutes);
    schedule.Ended(false, now);
    EXPECT_TRUE(schedule.offline());
    EXPECT_EQ(schedule.pause(), minutes * kMinute);
    EXPECT_FALSE(schedule.Due(now + minutes * kMinute - ms{1}));
    EXPECT_TRUE(schedule.Due(now + minutes * kMinute));
    now += minutes * kMinute;
    schedule.Requested(now);
    EXPECT_FALSE(schedule.Due(now + 1000 * kMinute)) << "a download is outstanding";
  }
  EXPECT_EQ(schedule.failedTries(), 10);
  // A feed comes: online, the next download a period later, and the pauses start over.
  schedule.Ended(true, now);
  EXPECT_FALSE(schedule.offline());
  EXPECT_EQ(schedule.failedTries(), 0);
  EXPECT_FALSE(schedule.Due(now + 180 * kMinute - ms{1}));
  EXPECT_TRUE(schedule.Due(now + 180 * kMinute));
  now += 180 * kMinute;
  schedule.Requested(now);
  schedule.Ended(false, now);
  EXPECT_EQ(schedule.pause(), kMinute);
  // A first pause longer than the period is held to the period.
  FeedSchedule short_period(kMinute, 5 * kMinute);
  short_period.Ended(false, ms{0});
  EXPECT_EQ(short_period.pause(), kMinute);
}

TEST(FeedScheduleTest, PeriodsFromTheEnvironmentOnlyWhenTheyArePositiveWholeSeconds) {
  using slideshow::Milliseconds;
  const struct {
    std::optional<std::string> value;
    Milliseconds refresh;
  } cases[] = {
      {std::nullopt, slideshow::kFeedRefreshPeriod},
      {"5", Milliseconds{5000}},
      {"0", slideshow::kFeedRefreshPeriod},
      {"-3", slideshow::kFeedRefreshPeriod},
      {"2.5", slideshow::kFeedRefreshPeriod},
      {"", slideshow::kFeedRefreshPeriod},
      {"10 ", slideshow::kFeedRefreshPeriod},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    test_support::ScopedVariable refresh("PHOTOSCR_FEED_REFRESH_SECONDS", c.value);
    test_support::ScopedVariable retry("PHOTOSCR_FEED_RETRY_SECONDS", c.value);
    EXPECT_EQ(slideshow::FeedRefreshPeriod(), c.refresh);
    EXPECT_EQ(slideshow::FeedFirstRetryPause(),
              c.refresh == slideshow::kFeedRefreshPeriod ? slideshow::kFeedFirstRetryPause : c.refresh);
  }
  EXPECT_EQ(slideshow::kFeedRefreshPeriod, Milliseconds{3 * 3600 * 1000}) << "the build's default";
}

}  // namespace
