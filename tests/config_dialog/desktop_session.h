#pragma once
// A desktop session for tests that drive real windows: child processes with a
// chosen environment, a private D-Bus session bus (which also gets its own
// accessibility bus), and the dialog driver that clicks and types through them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The current environment with `overrides` applied (an empty value removes the variable).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides);

// A child process; the destructor kills it (SIGKILL, by its id) when it still runs.
class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH) with `env`; standard output is kept when `captureOutput`.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool captureOutput = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal for a killed child), or nothing when the child
  // still runs after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Standard output so far (read to its end once the child has exited).
  const std::string& output();

 private:
  void Drain(bool toEnd);

  pid_t pid_ = -1;
  int outFd_ = -1;
  std::optional<int> exitCode_;
  std::string output_;
};

// A session bus of its own with XDG_RUNTIME_DIR in `runtimeDir`, so that the
// accessibility bus it starts on demand belongs to this test alone. Stopped by
// its process id when destroyed; the accessibility services end with it.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& runtimeDir);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Variables a child needs to use this bus.
  std::map<std::string, std::string> Environment() const;

 private:
  std::string address_;
  std::string runtimeDir_;
  pid_t pid_ = -1;
};

// The serial number of the cursor the X server shows now (XFixes), which tells
// one cursor image from another; 0 when there is no display.
unsigned long ShownCursor();

// Asks the X11 window `window` to close, as a window manager's close box does
// (WM_DELETE_WINDOW); false when there is no display.
bool RequestClose(unsigned long window);

// One control as the driver's dump lists it.
struct ShownControl {
  std::string role;
  std::string name;
  std::string states;   // comma-separated: enabled, sensitive, checked, focused, active, showing
  std::string content;  // text of a text control, value of a slider

  bool Has(const std::string& state) const;
};

// tests/config_dialog/dialog_driver.py working on the windows of one process.
class DialogDriver {
 public:
  DialogDriver(pid_t target, std::vector<std::string> env);

  // Runs one driver command; true when it succeeded (its complaint goes to stderr).
  bool Do(const std::vector<std::string>& command);
  // Every control of the target's shown windows, in tree order.
  std::vector<ShownControl> Dump();
  // The first shown control with that role and name; nothing when there is none.
  std::optional<ShownControl> Find(const std::string& role, const std::string& name);

 private:
  pid_t target_;
  std::vector<std::string> env_;
};

}  // namespace test_support
