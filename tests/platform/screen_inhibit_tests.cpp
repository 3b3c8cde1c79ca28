// Keeping the session from blanking the screen, against a fake session screensaver
// service (tools/fake_screensaver.py) on a private bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/screen_inhibit.h"
#include "support/fake_updater.h"
#include "support/scoped_variable.h"
#include "support/service_skip.h"
#include "support/temp_dir.h"

namespace {

// Judges the inhibitor by what Inhibit returns and by the lines the service leaves in a record
// file. SetUp starts a private bus and points DBUS_SESSION_BUS_ADDRESS at it, and StartService
// then runs the script on that bus, so a test that does not call it has a bus without the service.
// An inner scope ends the inhibitor where a test needs to see what destruction sends.
std::string FakeScreensaverScript() {
  const char* from_ctest = std::getenv("PHOTOSCR_SOURCE_DIR");
  // A variable that is set but empty counts as unset.
  const std::string source = from_ctest && *from_ctest ? from_ctest : PHOTOSCR_TEST_SOURCE_DIR;
  return source + "/tools/fake_screensaver.py";
}

// A record that cannot be opened gives an empty list, the same as no calls.
std::vector<std::string> Calls(const std::filesystem::path& record) {
  std::vector<std::string> calls;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

class ScreenInhibitTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::SessionBusAvailable()) PHOTOSCR_SKIP_WITHOUT_SERVICE("dbus-daemon is not installed");
    bus_.emplace();
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }

  // Starts the fake service answering `answer` ("ok" or "never").
  void StartService(const char* answer) {
    service_.emplace(std::vector<std::string>{FakeScreensaverScript(), "--record", record_.string(), "--answer", answer},
                     std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_->address()});
    // Holds the test back until the script reports ready, so that the first Inhibit does not race
    // its start.
    ASSERT_EQ(service_->ReadLine(), "READY");
  }

  // Members are destroyed in reverse order: the service first, then the variable, the bus, and
  // last the directory holding the record.
  test_support::TempDir temp_;
  std::filesystem::path record_ = temp_ / "calls.jsonl";
  std::optional<test_support::PrivateSessionBus> bus_;
  std::optional<test_support::ScopedVariable> address_;
  std::optional<test_support::ChildProcess> service_;
};

TEST_F(ScreenInhibitTest, HeldFromInhibitUntilDestroyed) {
  StartService("ok");
  {
    platform::ScreenBlankingInhibitor inhibitor;
    EXPECT_TRUE(inhibitor.Inhibit("photoscr", "Показ фотографий"));
    EXPECT_TRUE(inhibitor.Inhibit("photoscr", "again"));  // held already: no second call
    EXPECT_EQ(Calls(record_), std::vector<std::string>{R"({"method": "Inhibit", "args": ["photoscr", "Показ фотографий"]})"});
  }
  EXPECT_EQ(Calls(record_), (std::vector<std::string>{
                                R"({"method": "Inhibit", "args": ["photoscr", "Показ фотографий"]})",
                                R"({"method": "UnInhibit", "args": [1]})",
                            }));
}

TEST_F(ScreenInhibitTest, NothingWhenNoOneOwnsTheNameOrThereIsNoBus) {
  {
    platform::ScreenBlankingInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Inhibit("photoscr", "reason"));
  }
  // Replaces the fixture's address for the rest of the test, so the second inhibitor meets a
  // failed connection rather than an unowned name.
  test_support::ScopedVariable no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/photoscr-test-bus");
  platform::ScreenBlankingInhibitor inhibitor;
  EXPECT_FALSE(inhibitor.Inhibit("photoscr", "reason"));
}

TEST_F(ScreenInhibitTest, AHungServiceIsGivenUpOnAfterTheStepTimeOut) {
  StartService("never");
  // Taken after READY, so the script's start-up does not count; the inhibitor's destructor does.
  const auto start = std::chrono::steady_clock::now();
  {
    platform::ScreenBlankingInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Inhibit("photoscr", "reason"));
  }
  // A hang guard with slack: the call waits one step time-out, nothing more.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Calls(record_).size(), 1u);  // the inhibit that was never answered; no UnInhibit
}

}  // namespace
