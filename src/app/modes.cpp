#include "app/modes.h"

#include <cstdio>

namespace app {
namespace {

int NotBuilt(const char* what) {
  std::fprintf(stderr, "photoscr: %s is not built yet\n", what);
  return kExitNotBuilt;
}

}  // namespace

int RunMode() { return NotBuilt("the slideshow (run mode)"); }

int SettingsMode(std::int64_t) { return NotBuilt("the settings dialog (settings mode)"); }

int PreviewMode(std::int64_t) { return NotBuilt("the preview (preview mode)"); }

int UninstallMode() { return NotBuilt("the updater unregistration (uninstall mode)"); }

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
