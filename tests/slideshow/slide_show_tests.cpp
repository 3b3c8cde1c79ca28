#include <gtest/gtest.h>

#include <cstdint>

#include "slideshow/slide_show.h"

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

}  // namespace
