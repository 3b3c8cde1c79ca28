#pragma once
// The screensaver command line: which mode runs and with which window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "settings/saver_settings.h"

namespace app {

enum class Mode {
  Run,
  Settings,
  Preview,
  Uninstall,
  Help,        // --help: the modes and options on standard output
  Version,     // --version: the program's version on standard output
  Idle,        // --idle SECONDS: watch for idle time and run the slideshow then
  UsageError,  // an option that is not known or lacks its value; CommandLine::error says which
};

// Where run mode shows the slideshow.
enum class Presentation {
  FullScreen,  // one full-screen window per monitor (/s)
  Embedded,    // inside a window of another program: -root, -window-id
  OwnWindow,   // an ordinary decorated window of the program's own: -window
};

// Settings given on the command line: they replace the stored ones for this run
// and are never saved. Each maps onto the SaverSettings field of the same meaning.
struct SettingsOverrides {
  std::optional<CollectionKind> collection;
  std::optional<platform::WString> login;
  std::optional<std::int32_t> delay;  // clamped into 3..30 like a stored delay
  std::optional<bool> stretch;
  std::optional<bool> autodownload;
  std::optional<bool> autoproxy;
  std::optional<bool> permonitor;
  std::optional<bool> softbackground;
  std::optional<bool> caption;
  // The photo source of this run and its values: -folder (repeatable), -immich with
  // -immich-key or -immich-share, -immich-album (repeatable), -feed-url.
  std::optional<SourceKind> source;
  std::vector<platform::WString> folders;
  std::optional<platform::WString> immichServer;
  std::optional<std::string> immichKey;  // never saved, never logged
  std::optional<platform::WString> immichShare;
  std::vector<platform::WString> immichAlbums;
  std::optional<platform::WString> feedUrl;

  // Puts every given value into `settings`, the delay clamped as Load clamps it.
  void ApplyTo(SaverSettings& settings) const;
  [[nodiscard]] bool empty() const;
  friend bool operator==(const SettingsOverrides&, const SettingsOverrides&) = default;
};

struct CommandLine {
  Mode mode = Mode::Run;
  // Parent window for settings, target window for preview; 0 when none or not a number.
  std::int64_t window = 0;
  Presentation presentation = Presentation::FullScreen;
  // The window an embedded run draws into; 0 stands for the root window.
  std::uint64_t target = 0;
  SettingsOverrides overrides;
  // -wayland or -x11: the only window system to try; empty for the first that answers.
  std::string windowSystem;
  // Mode::Idle: the seconds without input after which the slideshow starts.
  std::int32_t idleSeconds = 0;
  std::string error;  // Mode::UsageError: what is wrong, one line
};

// Reads argument 1 (and argument 2 for "/p"); args[0] is the program. Letter case
// is ignored; anything unrecognised runs the slideshow, no argument opens the settings.
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<platform::WString>& args);

// The command line of the desktop build: when argument 1 is one of the options of
// the X11 screensaver daemon's conventions (-root, -window-id ID, -window, the
// settings options, -wayland, -x11, --idle SECONDS, --help, --version; one or two
// leading dashes, "--name=value" too), or any other argument of two or more
// characters beginning with "-" (an unknown option, a usage error), every argument
// is read as such an option; otherwise the table of
// ParseCommandLine decides, with window ids taken in hex ("0x...") as well.
// `xscreensaver_window` is the value of XSCREENSAVER_WINDOW, which -root draws
// into (the root window when it is unset or empty).
[[nodiscard]] CommandLine ParseDesktopCommandLine(const std::vector<platform::WString>& args,
                                                  const std::optional<platform::WString>& xscreensaver_window);

// The window system a run must use: the one -wayland or -x11 named, else "x11" for
// the modes that name an X11 window (-root, -window-id, /p, /c:ID), else "" (the
// first that answers).
[[nodiscard]] std::string WindowSystemFor(const CommandLine& line);

// The C library's text-to-integer reading: leading blanks, an optional sign, then
// leading digits only; 0 when there are none; clamped to the 32-bit range.
[[nodiscard]] std::int64_t TextToInteger(platform::WStringView text);

// A window id as X11 tools print them: "0x" and hex digits, or decimal read like
// TextToInteger. Hex reads leading hex digits only and saturates at 0xFFFFFFFF.
[[nodiscard]] std::int64_t WindowIdFromText(platform::WStringView text);

// The --help text: modes, options, exit codes.
[[nodiscard]] std::string UsageText();

}  // namespace app
