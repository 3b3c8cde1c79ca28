// The program as a user starts it: exit codes and what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int exit_code;
  std::string stderr_text;
};

// Runs the program without a display; the exit code and what it wrote to standard
// error, or to standard output with `stdout_instead`.
Outcome RunProgram(const std::string& args, bool stdout_instead = false) {
  // No display: the modes that need one must say so and end, not hang.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PHOTOSCR_EXE) + " " + args +
                        (stdout_instead ? " 2>/dev/null" : " 2>&1 >/dev/null");
  Outcome outcome{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 256> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) outcome.stderr_text += buffer.data();
  int status = pclose(pipe);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace

TEST(ProgramTest, ModesThatNeedADisplaySaySoWithoutOne) {
  // Run mode ends with 1; settings mode with the -1 of a dialog that cannot be shown
  // (1 and 2 are the dialog's OK and Cancel).
  const struct {
    const char* args;
    int exit_code;
  } cases[] = {
      {"/s", 1}, {"/S", 1}, {"anything", 1}, {"/p:1234", 1},
      {"", 255}, {"/c", 255}, {"/c:12", 255}, {"/config", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome outcome = RunProgram(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.stderr_text, "photoscr: cannot open the display\n");
  }
}

TEST(ProgramTest, HelpAndVersionPrintAndEndWithoutADisplay) {
  const Outcome help = RunProgram("--help", true);
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"/s", "/p ID", "-root", "-window-id ID", "-window", "-feed top|new|user", "-login",
                             "-delay", "-no-stretch", "-no-autodownload", "-no-autoproxy", "--version"}) {
    EXPECT_NE(help.stderr_text.find(option), std::string::npos) << option;
  }
  const Outcome version = RunProgram("--version", true);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.stderr_text, "photoscr " PHOTOSCR_VERSION "\n");
}

TEST(ProgramTest, CommandLineErrorsSaySoAndEndWith64) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"-root -bogus", "photoscr: unknown option \"-bogus\"\nTry \"photoscr --help\".\n"},
      {"-window-id", "photoscr: option -window-id needs a value\nTry \"photoscr --help\".\n"},
      {"-window-id 0xzz", "photoscr: not a window id: \"0xzz\"\nTry \"photoscr --help\".\n"},
      {"-delay soon", "photoscr: -delay takes a number of seconds, not \"soon\"\nTry \"photoscr --help\".\n"},
      {"-root -window", "photoscr: only one of -root, -window-id and -window may be given\nTry \"photoscr --help\".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = RunProgram(c.args);
    EXPECT_EQ(outcome.exit_code, 64);
    EXPECT_EQ(outcome.stderr_text, c.message);
  }
}
