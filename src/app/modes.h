#pragma once
// The modes of the program and the start-up and shutdown around them.

#include <vector>

#include "app/command_line.h"

class CSlideShow;

namespace app {

// Exit code of a mode whose work this build does not have yet.
inline constexpr int kExitNotBuilt = 2;
// Exit code of a command line with an unknown option or a missing value (EX_USAGE).
inline constexpr int kExitUsage = 64;

// Runs the mode the command line selects; returns the process exit code.
[[nodiscard]] int RunProgram(const std::vector<platform::WString>& args);

// How run mode shows the slideshow, and the settings it takes from the command line.
struct RunOptions {
  Presentation presentation = Presentation::FullScreen;
  std::uint64_t target = 0;  // Embedded: the window drawn into, 0 for the root window
  SettingsOverrides overrides;
};

// The slideshow; the code of the quit message that ended it.
[[nodiscard]] int RunMode(const RunOptions& options);

// What a caller that runs the slideshow more than once sees of the current run.
struct SlideshowControl {
  ::CSlideShow* running = nullptr;  // while one runs
  bool terminated = false;              // a termination request ended it
};
// One slideshow on the window system already initialised, as RunMode runs it.
[[nodiscard]] int RunSlideshow(const RunOptions& options, SlideshowControl* control);
// The settings dialog, owned by `parent` (0: none); the dialog's result.
[[nodiscard]] int SettingsMode(std::int64_t parent);
// Draws the preview picture into `window` until it is hidden; always 0.
[[nodiscard]] int PreviewMode(std::int64_t window);
// --idle: stays running, and runs the slideshow full-screen after `seconds`
// without input until input resumes or the session locks, again and again, never
// over a locked session; 1 when the window system cannot tell idle time, else the
// code of the request that ended it.
[[nodiscard]] int IdleMode(const RunOptions& options, std::int32_t seconds);
// Unregisters from the updater; always 0 once it is built.
[[nodiscard]] int UninstallMode();

}  // namespace app
