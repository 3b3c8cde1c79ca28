/*
 * Runs the child processes behind the updater tests: a private dbus-daemon and a script that plays
 * the updater on it. The bus comes first, as its address goes into the script's environment. Both
 * constructors block until the child's first line, so a finished object means a running child, and
 * a failed start is an exception.
 */
#include "support/fake_updater.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#ifndef PHOTOSCR_TEST_SOURCE_DIR
#error "PHOTOSCR_TEST_SOURCE_DIR must name the source tree"
#endif

namespace test_support {
namespace {

// How long a child may take to print its first line; both start in well under a second.
constexpr auto kLineTimeout = std::chrono::seconds(10);

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    : process_(argv, {.environment = environment, .stdinPipe = false, .dieWithParent = true}) {}

std::string ChildProcess::ReadLine() {
  std::string line;
  switch (process_.ReadLine(line, kLineTimeout)) {
    case LineResult::kLine:
      return line;
    case LineResult::kTimedOut:
      throw std::runtime_error("no line from the child within 10 s");
    case LineResult::kClosed:
      // Leaves the switch for the throw below it, so that no path ends without a line or an
      // exception.
      break;
  }
  throw std::runtime_error("the child exited before its first line (see its stderr)");
}

bool SessionBusAvailable() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  // Takes one folder per round: "/usr/bin:/bin" gives /usr/bin, then /bin, then nothing. For the
  // last one end is npos, and substr takes all that is left.
  while (!dirs.empty()) {
    const auto end = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, end)) / "dbus-daemon";
    if (access(candidate.c_str(), X_OK) == 0) return true;
    dirs = end == std::string_view::npos ? std::string_view{} : dirs.substr(end + 1);
  }
  return false;
}

PrivateSessionBus::PrivateSessionBus()
    : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}) {
  // --nofork keeps the daemon as this very child, so stopping the child stops the bus;
  // --print-address=1 sends the address to the stdout read here.
  address_ = daemon_.ReadLine();
  if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

std::filesystem::path FakeUpdaterScript() {
  const char* from_ctest = std::getenv("PHOTOSCR_SOURCE_DIR");
  const std::filesystem::path source =
      from_ctest && *from_ctest ? std::filesystem::path(from_ctest) : PHOTOSCR_TEST_SOURCE_DIR;
  return source / "tools" / "fake_updater.py";
}

FakeUpdater::FakeUpdater(const std::string& busAddress, const std::filesystem::path& record,
                         std::string_view answer)
    : record_(record),
      process_({FakeUpdaterScript().string(), "--record", record.string(), "--answer", std::string(answer)},
               {"DBUS_SESSION_BUS_ADDRESS=" + busAddress}) {
  const std::string line = process_.ReadLine();
  if (line != "READY") throw std::runtime_error("fake updater said \"" + line + "\" instead of READY");
}

std::vector<std::string> FakeUpdater::Calls() const {
  std::vector<std::string> calls;
  // If the file cannot be opened, the loop reads nothing and the result is empty.
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

}  // namespace test_support
