#pragma once
// A private D-Bus session bus for one test, and the fake updater
// (tools/fake_updater.py) owning the updater's name on it. Both are child
// processes stopped by their process id; both die with the test process.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawned_process.h"

namespace test_support {

// A child process whose first stdout lines the test reads; SIGTERM on destruction.
class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH) with `environment` added to this
  // process's environment ("NAME=value" entries). Throws std::runtime_error.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next stdout line without its line feed; throws when none comes within 10 s.
  std::string ReadLine();

  // SIGTERM and wait (SIGKILL after 2 s); the exit code, or -1 when killed by a signal.
  int Stop() { return process_.Stop(); }

 private:
  SpawnedProcess process_;
};

// True when dbus-daemon can be found on PATH.
bool SessionBusAvailable();

// A dbus-daemon with the session configuration, listening on its own socket.
class PrivateSessionBus {
 public:
  PrivateSessionBus();  // throws std::runtime_error when it does not start
  const std::string& address() const { return address_; }

 private:
  ChildProcess daemon_;
  std::string address_;
};

// The fake updater on the bus at `busAddress`, recording calls into `record`;
// `answer` is "ok", "error" or "never" (see the script). Returns once the name is owned.
class FakeUpdater {
 public:
  FakeUpdater(const std::string& busAddress, const std::filesystem::path& record, std::string_view answer = "ok");

  // The calls recorded so far, one JSON line each, oldest first.
  std::vector<std::string> Calls() const;

  // Stops the fake (SIGTERM); its exit code.
  int Stop() { return process_.Stop(); }

 private:
  std::filesystem::path record_;
  ChildProcess process_;
};

// Path of tools/fake_updater.py in the source tree.
std::filesystem::path FakeUpdaterScript();

}  // namespace test_support
