#pragma once
// Keeping the desktop session from blanking the screen while a standalone
// slideshow runs: org.freedesktop.ScreenSaver on the user's D-Bus session bus.
//
//   bus name     org.freedesktop.ScreenSaver
//   object path  /org/freedesktop/ScreenSaver
//   interface    org.freedesktop.ScreenSaver
//   methods      Inhibit (ss) -> u cookie, UnInhibit (u)
//
// Nothing is started on demand: when nobody owns the name, nothing happens. Every
// step waits at most kScreenInhibitStepTimeoutMs. Never used under a screensaver
// daemon, whose own helper answers an inhibit by ending the screensaver.

#include <memory>
#include <string>

namespace platform {

inline constexpr char kScreenSaverBusName[] = "org.freedesktop.ScreenSaver";
inline constexpr char kScreenSaverObjectPath[] = "/org/freedesktop/ScreenSaver";
inline constexpr char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";

// Longest wait for each of the connection, the name check and each call: a hung
// bus or session must not hold up the start or the end of the slideshow.
inline constexpr int kScreenInhibitStepTimeoutMs = 2000;

// One inhibition, held from Inhibit until the object is destroyed (UnInhibit with
// the cookie then; the connection closing ends it too). Main thread only.
class ScreenBlankingInhibitor {
 public:
  ScreenBlankingInhibitor();
  ~ScreenBlankingInhibitor();
  ScreenBlankingInhibitor(const ScreenBlankingInhibitor&) = delete;
  ScreenBlankingInhibitor& operator=(const ScreenBlankingInhibitor&) = delete;

  // Asks the session not to blank the screen, naming the program and the reason
  // (UTF-8); false when there is no bus, no one owns the name, or the call fails
  // or times out. Once inhibited, further calls return true and do nothing.
  bool Inhibit(const std::string& application, const std::string& reason);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
