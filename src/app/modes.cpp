#include "app/modes.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diagnostics/environment.h"
#include "diagnostics/version_block.h"
#include "platform/texts.h"
#include "platform/window_system.h"

namespace app {
namespace {

#if PHOTOSCR_DESKTOP_COMMAND_LINE
// The X11 screensaver daemon's options come first; the screensaver table follows.
CommandLine ParseProgramCommandLine(const std::vector<platform::WString>& args) {
  std::optional<platform::WString> window;
  if (const char* value = std::getenv("XSCREENSAVER_WINDOW")) window = platform::Utf8ToWide(value);
  return ParseDesktopCommandLine(args, window);
}

// The only window system this run tries, where it must be one.
void ChooseWindowSystem(const CommandLine& command) {
  const std::string name = WindowSystemFor(command);
  if (!name.empty()) (void)platform::ChooseWindowSystem(name.c_str());
}
#else
CommandLine ParseProgramCommandLine(const std::vector<platform::WString>& args) { return ParseCommandLine(args); }
void ChooseWindowSystem(const CommandLine&) {}
#endif

int PrintVersion() {
  // From the version block alone: asking for the version writes no file.
  const EnvironmentRecord record = MakeEnvironmentRecord(ProgramVersionBlock(), u"");
  std::printf("photoscr %s\n", record.versionText.c_str());
  return 0;
}

// The help in the user's language, translated line by line (a line the
// catalogue lacks stays as written).
void PrintUsage() {
  const std::string text = UsageText();
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = platform::LocalizedUtf8(std::string_view(text).substr(start, end - start));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    start = end + 1;
  }
}

}  // namespace

int RunProgram(const std::vector<platform::WString>& args) {
  const CommandLine command = ParseProgramCommandLine(args);
  ChooseWindowSystem(command);
  switch (command.mode) {
    case Mode::Run:
      return RunMode(RunOptions{command.presentation, command.target, command.overrides});
    case Mode::Settings:
      return SettingsMode(command.window);
    case Mode::Preview:
      return PreviewMode(command.window);
    case Mode::Uninstall:
      return UninstallMode();
    case Mode::Idle:
      return IdleMode(RunOptions{command.presentation, command.target, command.overrides}, command.idleSeconds);
    case Mode::Help:
      PrintUsage();
      return 0;
    case Mode::Version:
      return PrintVersion();
    case Mode::UsageError:
      std::fprintf(stderr, "photoscr: %s\nTry \"photoscr --help\".\n", command.error.c_str());
      return kExitUsage;
  }
  return 1;
}

}  // namespace app
