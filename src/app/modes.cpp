#include "app/modes.h"

namespace app {

int RunProgram(const std::vector<platform::WString>& args) {
  const CommandLine command = ParseCommandLine(args);
  switch (command.mode) {
    case Mode::Run:
      return RunMode();
    case Mode::Settings:
      return SettingsMode(command.window);
    case Mode::Preview:
      return PreviewMode(command.window);
    case Mode::Uninstall:
      return UninstallMode();
  }
  return 1;
}

}  // namespace app
