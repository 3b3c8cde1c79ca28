#pragma once
// The screensaver command line: which mode runs and with which window.

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace app {

enum class Mode { Run, Settings, Preview, Uninstall };

struct CommandLine {
  Mode mode = Mode::Run;
  // Parent window for settings, target window for preview; 0 when none or not a number.
  std::int64_t window = 0;
};

// Reads argument 1 (and argument 2 for "/p"); args[0] is the program. Letter case
// is ignored; anything unrecognised runs the slideshow, no argument opens the settings.
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<platform::WString>& args);

// The C library's text-to-integer reading: leading blanks, an optional sign, then
// leading digits only; 0 when there are none; clamped to the 32-bit range.
[[nodiscard]] std::int64_t TextToInteger(platform::WStringView text);

}  // namespace app
