// The minimum-rate rule of the HTTP layer, by itself: 1024 bytes a second on
// average over every window of 30 seconds from the first connection on.

#include <gtest/gtest.h>

#include "platform/common/http_transport.h"

namespace {

using platform::RateWindow;
using std::chrono::milliseconds;

TEST(RateWindowTest, EachWindowMustCarryTheMinimumRate) {
  const RateWindow::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::uint64_t bytes;  // received in the first window
    milliseconds at;      // when the rule is asked
    bool ok;
  } cases[] = {
      {"nothing, before the window ends", 0, milliseconds(29999), true},
      {"one byte short at the window's end", 30 * 1024 - 1, milliseconds(30000), false},
      {"exactly the rate", 30 * 1024, milliseconds(30000), true},
      {"a late look asks for the whole time", 40 * 1024 - 1, milliseconds(40000), false},
      {"and takes enough for it", 40 * 1024, milliseconds(40000), true},
  };
  for (const Case& c : cases) {
    RateWindow rate{platform::HttpTimeouts{}};
    rate.Start(t0);
    rate.Add(c.bytes);
    EXPECT_EQ(rate.Check(t0 + c.at), c.ok) << c.what;
  }
}

TEST(RateWindowTest, WindowsFollowEachOtherAndStartOnce) {
  const RateWindow::Clock::time_point t0{};
  RateWindow rate{platform::HttpTimeouts{}};
  EXPECT_TRUE(rate.Check(t0 + milliseconds(100000)));  // not connected yet
  rate.Start(t0);
  rate.Add(30 * 1024);
  rate.Start(t0 + milliseconds(20000));  // a redirect's connection: the window goes on
  ASSERT_TRUE(rate.Check(t0 + milliseconds(30000)));
  // The next window counts from 30 s with nothing carried over.
  EXPECT_TRUE(rate.Check(t0 + milliseconds(59999)));
  EXPECT_FALSE(rate.Check(t0 + milliseconds(60000)));
}

}  // namespace
