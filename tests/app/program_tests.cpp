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

TEST(ProgramTest, RunModeWithoutADisplaySaysSoAndExitsOne) {
  for (const char* args : {"/s", "/S", "anything", "/p:1234"}) {
    SCOPED_TRACE(args);
    Outcome outcome = RunProgram(args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.stderr_text, "photoscr: cannot open the display\n");
  }
}

TEST(ProgramTest, SettingsModeWithoutADisplaySaysSoAndExitsWithMinusOne) {
  // 1 and 2 are the dialog's OK and Cancel; a dialog that cannot be shown gives -1.
  for (const char* args : {"", "/c", "/c:12", "/config"}) {
    SCOPED_TRACE(args);
    Outcome outcome = RunProgram(args);
    EXPECT_EQ(outcome.exit_code, 255);
    EXPECT_EQ(outcome.stderr_text, "photoscr: cannot open the display\n");
  }
}
