// The locked-workstation question, asked of a fake session manager on a private bus
// that stands in for the system bus.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/session_lock.h"
#include "platform/window_system.h"
#include "support/fake_updater.h"
#include "support/service_skip.h"

namespace {

std::string FakeLogindScript() {
  const char* from_ctest = std::getenv("PHOTOSCR_SOURCE_DIR");
  const std::string source = from_ctest && *from_ctest ? from_ctest : PHOTOSCR_TEST_SOURCE_DIR;
  return source + "/tools/fake_logind.py";
}

// Locks or unlocks the fake's session as a desktop's locker does, with dbus-send;
// the fake announces the change before it answers.
void SetLockedHint(const std::string& bus_address, bool locked) {
  const std::string command = "dbus-send --bus='" + bus_address +
                              "' --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1/session/_31 "
                              "org.freedesktop.login1.Session.SetLockedHint boolean:" +
                              (locked ? "true" : "false") + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs this thread's main context (the message loop of a run) until `heard` has
// `count` entries or five seconds passed.
void DispatchUntil(const std::vector<bool>& heard, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (heard.size() < count && std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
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

TEST(SessionLockTest, AWatchHearsEachLockAndUnlockUntilItIsDestroyed) {
  if (!test_support::SessionBusAvailable()) PHOTOSCR_SKIP_WITHOUT_SERVICE("no dbus-daemon");
  std::vector<bool> heard;
  auto record = [&heard](bool locked) { heard.push_back(locked); };
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/photoscr-test-bus", 1);
  EXPECT_EQ(platform::WatchSessionLock(record), nullptr) << "no bus";
  test_support::PrivateSessionBus bus;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(platform::WatchSessionLock(record), nullptr) << "a bus without a session manager";
  {
    test_support::ChildProcess fake({FakeLogindScript(), "--locked", "nosession"},
                                    {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_EQ(fake.ReadLine(), "READY");
    EXPECT_EQ(platform::WatchSessionLock(record), nullptr) << "no session for this process";
  }

  test_support::ChildProcess fake({FakeLogindScript(), "--locked", "no"},
                                  {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  ASSERT_EQ(fake.ReadLine(), "READY");
  std::unique_ptr<platform::SessionLockWatch> watch = platform::WatchSessionLock(record);
  ASSERT_NE(watch, nullptr);
  SetLockedHint(bus.address(), true);
  DispatchUntil(heard, 1);
  EXPECT_EQ(heard, std::vector<bool>{true});
  EXPECT_TRUE(platform::IsWorkstationLocked());
  SetLockedHint(bus.address(), false);
  DispatchUntil(heard, 2);
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));

  // Gone: a later change reaches nobody. A new watch hears it, so by then the old
  // one's would have arrived too.
  watch.reset();
  std::vector<bool> heard_later;
  std::unique_ptr<platform::SessionLockWatch> later =
      platform::WatchSessionLock([&heard_later](bool locked) { heard_later.push_back(locked); });
  ASSERT_NE(later, nullptr);
  SetLockedHint(bus.address(), true);
  DispatchUntil(heard_later, 1);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(heard_later, std::vector<bool>{true});
  EXPECT_EQ(heard.size(), 2U);
  EXPECT_EQ(fake.Stop(), 0);
}

}  // namespace
