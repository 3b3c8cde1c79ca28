// The locked-workstation question, asked of a fake session manager on a private bus
// that stands in for the system bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/window_system.h"
#include "support/fake_updater.h"
#include "support/service_skip.h"

namespace {

std::string FakeLogindScript() {
  const char* from_ctest = std::getenv("PHOTOSCR_SOURCE_DIR");
  const std::string source = from_ctest && *from_ctest ? from_ctest : PHOTOSCR_TEST_SOURCE_DIR;
  return source + "/tools/fake_logind.py";
}

TEST(SessionLockTest, LockedOnlyWhenTheSessionManagerSaysSo) {
  if (!test_support::SessionBusAvailable()) PHOTOSCR_SKIP_WITHOUT_SERVICE("no dbus-daemon");
  // Nothing to ask: not locked (the connection is made on the first question, so
  // the bus is set before it).
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/photoscr-test-bus", 1);
  EXPECT_FALSE(platform::IsWorkstationLocked());

  test_support::PrivateSessionBus bus;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_FALSE(platform::IsWorkstationLocked()) << "a bus without a session manager";

  struct Case {
    const char* answer;
    bool locked;
  };
  for (const Case& c : {Case{"yes", true}, Case{"no", false}, Case{"nosession", false}}) {
    SCOPED_TRACE(c.answer);
    test_support::ChildProcess fake({FakeLogindScript(), "--locked", c.answer},
                                    {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_EQ(fake.ReadLine(), "READY");
    EXPECT_EQ(platform::IsWorkstationLocked(), c.locked);
    EXPECT_EQ(fake.Stop(), 0);
  }
}

}  // namespace
