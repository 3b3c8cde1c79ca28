#pragma once
// A child process for one test: started with a pipe on its standard output
// (and, when asked, on its standard input), read line by line with a time-out,
// and stopped by SIGTERM, then SIGKILL.
//
// On Windows (under Wine) the child is a program of the Linux host, such as
// python3: it runs under /bin/sh with its standard output in a file, its standard
// input open until the test process ends or stops it, and the same stop.

#ifdef _WIN32
#include <filesystem>
#else
#include <sys/types.h>
#endif

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

// How long a child may take to stop after SIGTERM before it is killed.
inline constexpr auto kChildStopTimeout = std::chrono::seconds(2);

// How a child is started.
struct SpawnOptions {
  // "NAME=value" entries added to this process's environment; an entry replaces the variable of that name.
  std::vector<std::string> environment;
  // The child's stdin is a pipe held by the SpawnedProcess: it reads end of file once the test process is gone.
  bool stdinPipe = false;
  // The child gets SIGTERM when the thread that started it ends (and is not run when that already happened).
  bool dieWithParent = false;
};

// What SpawnedProcess::ReadLine found.
enum class LineResult { kLine, kTimedOut, kClosed };

// A running child; the destructor stops it and closes the pipes.
class SpawnedProcess {
 public:
  // Starts argv[0] (looked up on PATH) with an empty signal mask and default actions for
  // SIGTERM, SIGINT and SIGPIPE, whatever this process blocks or ignores. Throws
  // std::runtime_error "cannot start <argv[0]>: <reason>" when it cannot be run.
  explicit SpawnedProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // The next stdout line, without its line feed, into `line`: kTimedOut when none is complete
  // within `timeout`, kClosed when stdout ends first (the child exited); `line` is empty then.
  [[nodiscard]] LineResult ReadLine(std::string& line, std::chrono::milliseconds timeout);

  // SIGTERM and wait (SIGKILL after kChildStopTimeout); the exit code, or -1 when killed by a
  // signal or already stopped.
  int Stop();

 private:
#ifdef _WIN32
  std::filesystem::path dir_;  // the wrapper's files: out, stop, exit
  std::size_t consumed_ = 0;   // bytes of out already returned
  bool stopped_ = false;
  int exitCode_ = -1;
#else
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
#endif
  std::string buffer_;  // read from stdout but not yet returned
};

#ifdef _WIN32
// The Linux host's path of a file or folder of this Windows process.
[[nodiscard]] std::string HostPath(const std::filesystem::path& path);

// One argument of a command line as its parser (the C runtime's of a Windows program,
// Wine's of a host program) splits it back out: in double quotes, with backslashes
// before a quote doubled.
[[nodiscard]] std::string QuotedArgument(const std::string& text);
#endif

}  // namespace test_support
