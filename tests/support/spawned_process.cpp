/*
 * Starts a child with fork and exec, hands out its standard output line by line, and stops it on
 * request or on destruction. The constructor prepares arguments, environment and pipes before the
 * fork, then waits on a separate pipe until the exec has either happened or reported its errno.
 * ReadLine gathers chunks in buffer_ and takes one line from it per call. Stop reaps the child and
 * sets pid_ to -1, so a later call, such as the destructor's, signals nothing.
 */
#include "support/spawned_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace test_support {
namespace {

// How often the stop wait looks at the child again.
constexpr auto kStopPoll = std::chrono::milliseconds(10);
// Bytes taken from the child's stdout per read.
constexpr size_t kReadChunk = 256;

// One end of a pipe, closed when it goes out of scope unless released.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int* out() { return &fd_; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Both ends of a new close-on-exec pipe.
struct Pipe {
  Fd read;
  Fd write;
  // When not wanted, both ends stay -1, so closing or releasing them later does nothing and
  // stdin_fd_ ends up as -1.
  explicit Pipe(bool wanted = true) {
    if (!wanted) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    *read.out() = ends[0];
    *write.out() = ends[1];
  }
};

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The name keeps its "=", so an extra "PATH=/x" replaces "PATH=/bin" but leaves "PATHEXT=a"
    // alone.
    const auto name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.starts_with(name);
    if (!replaced) merged.emplace_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers lead into the strings of texts, which must stay alive and unchanged until the exec;
// the final null ends the list as execvpe requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::runtime_error("cannot start a child without a program name");
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(options.environment);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(env);
  Pipe in(options.stdinPipe);
  Pipe out;
  Pipe exec_failure;  // carries errno when the exec fails; closes unread when it succeeds
  // Prepared here: the child may only make async-signal-safe calls (the test may have threads).
  sigset_t no_signals;
  sigemptyset(&no_signals);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  const int reset_signals[] = {SIGTERM, SIGINT, SIGPIPE};
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    if (options.dieWithParent) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The parent may have ended before prctl took effect, and then no signal would ever come.
      if (getppid() != parent) _exit(127);
    }
    // Ignored signals and the signal mask survive an exec, so both are reset here.
    for (int signal_number : reset_signals) sigaction(signal_number, &default_action, nullptr);
    sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    // The duplicates made by dup2 lack close-on-exec and survive the exec, while the original pipe
    // ends close.
    if (options.stdinPipe) dup2(in.read.get(), STDIN_FILENO);
    dup2(out.write.get(), STDOUT_FILENO);
    execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(exec_failure.write.get(), &error, sizeof error);
    _exit(127);
  }
  const int fork_error = errno;
  // The parent must drop its copies of the child's ends: an open write end here would keep the
  // read below, and later ReadLine, from seeing end of file.
  in.read.Close();
  out.write.Close();
  exec_failure.write.Close();
  if (pid_ < 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": fork failed: " + std::strerror(fork_error));
  }
  int exec_error = 0;
  ssize_t got = 0;
  while ((got = read(exec_failure.read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  // Bytes arrive only after a failed exec. The child is reaped here because the destructor does
  // not run when a constructor throws.
  if (got > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(exec_error));
  }
  stdin_fd_ = in.write.release();
  stdout_fd_ = out.read.release();
}

SpawnedProcess::~SpawnedProcess() {
  Stop();
  for (int* fd : {&stdin_fd_, &stdout_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

LineResult SpawnedProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  line.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer_.find('\n') == std::string::npos) {
    // Recomputed on each pass, so chunks without a line feed and interrupted calls do not extend
    // the total wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{stdout_fd_, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return LineResult::kTimedOut;
    char chunk[kReadChunk];
    const ssize_t got = read(stdout_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // An unfinished last line stays in buffer_ and is not returned.
    if (got <= 0) return LineResult::kClosed;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
  const auto end = buffer_.find('\n');
  line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return LineResult::kLine;
}

int SpawnedProcess::Stop() {
  // The guard also matters because kill with -1 or 0 would signal many processes instead of one.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kChildStopTimeout;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStopPoll);
  }
  if (done == 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  // A child that exits with 3 gives 3; one ended by SIGTERM or SIGKILL gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
