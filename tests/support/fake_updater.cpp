#include "support/fake_updater.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#ifndef PHOTOSCR_TEST_SOURCE_DIR
#error "PHOTOSCR_TEST_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

namespace test_support {
namespace {

// How long a child may take to print its first line; both start in well under a second.
constexpr auto kLineTimeout = std::chrono::seconds(10);
// How long a child may take to stop after SIGTERM before it is killed.
constexpr auto kStopTimeout = std::chrono::seconds(2);
// How often the stop wait looks at the child again.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.starts_with(name);
    if (!replaced) merged.emplace_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(environment);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(env);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec: the test process may have threads.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(out_pipe[1], STDOUT_FILENO);
    execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  close(out_pipe[1]);
  stdout_fd_ = out_pipe[0];
  if (pid_ < 0) {
    close(stdout_fd_);
    throw std::runtime_error("fork failed");
  }
}

ChildProcess::~ChildProcess() {
  Stop();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string ChildProcess::ReadLine() {
  const auto deadline = std::chrono::steady_clock::now() + kLineTimeout;
  while (buffer_.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{stdout_fd_, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("no line from the child within 10 s");
    char chunk[256];
    const ssize_t got = read(stdout_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the child exited before its first line (see its stderr)");
    buffer_.append(chunk, static_cast<size_t>(got));
  }
  const auto end = buffer_.find('\n');
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return line;
}

int ChildProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStopPoll);
  }
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SessionBusAvailable() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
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
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

}  // namespace test_support
