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

Outcome RunProgram(const std::string& args) {
  // No display: the modes that need one must say so and end, not hang.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PHOTOSCR_EXE) + " " + args +
                        " 2>&1 >/dev/null";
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
