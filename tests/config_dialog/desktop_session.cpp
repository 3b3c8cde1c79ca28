/*
 * Starts child processes and talks to the X server on behalf of tests that drive a real window.
 * Environments are built as name=value lists and handed to spawned children, whose exit is polled
 * while their piped output is collected. The private bus and the dialog driver are both built on
 * that: each runs a command, waits for its exit code and only then parses the text it printed. The
 * X11 helpers stand apart and open a display connection of their own for each call.
 */
#include "config_dialog/desktop_session.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

// How often a waiting test looks at its child again.
constexpr std::chrono::milliseconds kPollStep{10};
// Longest a driver command may take: its own waits end after 20 s.
constexpr std::chrono::seconds kDriverTimeout{60};
// Longest the bus takes to start and report its address.
constexpr std::chrono::seconds kBusStartTimeout{10};
// The system's Python carries the GObject bindings the driver needs.
constexpr char kSystemPython[] = "/usr/bin/python3";

// The result borrows the buffers of `strings`, so these must stay alive and unchanged while it is
// used. The null at the end is how the spawn call finds the end of argv and of the environment.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string DriverScript() { return PHOTOSCR_DIALOG_DRIVER; }

}  // namespace

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  // Inherited entries that are overridden are dropped first, so no name appears twice;
  // {"NO_AT_BRIDGE", ""} drops the variable here and adds nothing below.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (overrides.count(name) == 0) env.push_back(text);
  }
  for (const auto& [name, value] : overrides) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           bool captureOutput) {
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = env;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (captureOutput) {
    // Close-on-exec keeps both pipe ends out of the child's program; the copy that dup2 makes on
    // standard output lacks the flag and survives.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  }
  int rc = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, Pointers(args).data(), Pointers(vars).data());
  posix_spawn_file_actions_destroy(&actions);
  if (captureOutput) {
    // While the parent held the write end too, reading could never reach end of file.
    close(fds[1]);
    outFd_ = fds[0];
    // Reads must not block, or a silent child would keep Wait from noticing its deadline.
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
  }
  // The spawn call returns its error number, so the message is made from `rc` and not from errno.
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  // Once an exit code is stored the child has been reaped and its id may belong to another
  // process, so it must not be signalled.
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) close(outFd_);
}

void ChildProcess::Drain(bool toEnd) {
  if (outFd_ < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(outFd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && toEnd) {
      // The child has exited, but a grandchild may still hold the pipe: stop here.
      return;
    }
    if (n == 0) {
      close(outFd_);
      outFd_ = -1;
    }
    return;
  }
}

// Each round empties the pipe before looking at the child, since a child blocked on a full pipe
// would never exit. A last drain after the exit fetches what was written in between. A child
// killed by SIGKILL (9) gives 137; later calls return the stored code at once.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exitCode_) {
    Drain(false);
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      Drain(true);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  return exitCode_;
}

const std::string& ChildProcess::output() {
  Drain(exitCode_.has_value());
  return output_;
}

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& runtimeDir) : runtimeDir_(runtimeDir.string()) {
  std::filesystem::create_directories(runtimeDir);
  std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  // With --fork the started command exits once the daemon runs in the background, so its exit code
  // reports the start. The daemon is then no child of this process, and its id has to be read from
  // the output.
  ChildProcess daemon({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"},
                      EnvironmentWith({{"XDG_RUNTIME_DIR", runtimeDir_}}), true);
  std::optional<int> code = daemon.Wait(kBusStartTimeout);
  if (!code || *code != 0) throw std::runtime_error("dbus-daemon did not start");
  std::istringstream lines(daemon.output());
  std::string pid;
  std::getline(lines, address_);
  std::getline(lines, pid);
  // Missing or non-numeric text becomes 0 and is refused below; kill with 0 would signal this
  // process's own group.
  pid_ = static_cast<pid_t>(std::atoi(pid.c_str()));
  if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

std::map<std::string, std::string> PrivateSessionBus::Environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"XDG_RUNTIME_DIR", runtimeDir_}, {"NO_AT_BRIDGE", ""}};
}

unsigned long ShownCursor() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  unsigned long serial = 0;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    serial = image->cursor_serial;
    XFree(image);
  }
  XCloseDisplay(display);
  return serial;
}

bool RequestClose(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. True means only
  // that the request was sent, not that the window closed.
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);  // flushes the request
  return true;
}

// Compares whole items, so "active" is not found in "inactive,showing".
bool ShownControl::Has(const std::string& state) const {
  std::istringstream list(states);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == state) return true;
  }
  return false;
}

DialogDriver::DialogDriver(pid_t target, std::vector<std::string> env) : target_(target), env_(std::move(env)) {}

bool DialogDriver::Do(const std::vector<std::string>& command) {
  std::vector<std::string> argv{kSystemPython, DriverScript(), std::to_string(target_)};
  argv.insert(argv.end(), command.begin(), command.end());
  ChildProcess driver(argv, env_);
  // A driver still running at the timeout counts as a failure and is killed when `driver` goes out
  // of scope.
  std::optional<int> code = driver.Wait(kDriverTimeout);
  return code && *code == 0;
}

std::vector<ShownControl> DialogDriver::Dump() {
  ChildProcess driver({kSystemPython, DriverScript(), std::to_string(target_), "dump"}, env_, true);
  std::optional<int> code = driver.Wait(kDriverTimeout);
  std::vector<ShownControl> controls;
  if (!code || *code != 0) return controls;
  std::istringstream lines(driver.output());
  std::string line;
  while (std::getline(lines, line)) {
    ShownControl control;
    std::istringstream fields(line);
    std::getline(fields, control.role, '|');
    std::getline(fields, control.name, '|');
    std::getline(fields, control.states, '|');
    // Read without a separator, so the content may itself hold '|': "slider||enabled,showing|8"
    // gives an empty name and content "8".
    std::getline(fields, control.content);
    controls.push_back(control);
  }
  return controls;
}

// Takes a fresh dump on each call, so the result is a snapshot; a failed dump also looks like a
// control that is not there.
std::optional<ShownControl> DialogDriver::Find(const std::string& role, const std::string& name) {
  for (const ShownControl& control : Dump()) {
    if (control.role == role && control.name == name) return control;
  }
  return std::nullopt;
}

}  // namespace test_support
