/*
 * Checks how the program's command line becomes a mode, a place to draw, a window id and settings
 * overrides, using tables of arguments and expected results. ParseCommandLine reads the slash
 * options, while ParseDesktopCommandLine takes dash options first and receives the
 * XSCREENSAVER_WINDOW value as a parameter, so the tests need not touch the environment for it.
 * Rows leave out the program name: WithProgram puts it in front, and Shown names the row when a
 * check fails. Two tests go on to apply overrides to a SaverSettings record, and these must
 * redirect the settings store before they construct one.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

using app::Mode;

// The arguments as a trace line shows them.
std::string Shown(const std::vector<platform::WString>& args) {
  std::string shown;
  // Converted to UTF-8 because trace messages are narrow text. An empty argument shows up only as
  // an extra space.
  for (const auto& a : args) shown += platform::WideToUtf8(a) + " ";
  return shown;
}

// The program's name followed by `args`.
std::vector<platform::WString> WithProgram(const std::vector<platform::WString>& args) {
  // The name takes index 0, so a row with no arguments still gives the parser a one-element
  // vector, never an empty one.
  std::vector<platform::WString> all{u"photoscr"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// One row of the slash table: the arguments and the mode and window number they must give.
struct Case {
  std::vector<platform::WString> args;  // after the program name
  Mode mode;
  // Signed, since "/c:-3" must give -3; 0 when the arguments hold no usable number.
  std::int64_t window;
};

// A run's command line that changes settings for the run alone, or is refused.
struct OverridesCase {
  std::vector<platform::WString> args;  // after the program name
  app::SettingsOverrides overrides;     // when valid
  // When false the line must end in UsageError and overrides is not compared, so such rows just
  // put an empty O{} there.
  bool valid;
};

// The overrides that `set` fills in on empty ones.
template <typename Set>
app::SettingsOverrides Overrides(Set set) {
  // Starts from a default record, so a row names only the fields its options should set and
  // expects the rest to stay untouched.
  app::SettingsOverrides o;
  set(o);
  return o;
}

// Parses one row and compares either the refusal or the complete set of overrides. The trace
// carries the arguments because failures here report this function's lines, not the table row.
void ExpectParsed(const OverridesCase& c) {
  SCOPED_TRACE(Shown(c.args));
  // No daemon window is passed, so the "-root" in many rows only gives the run a place to draw and
  // cannot fail on a bad id.
  const app::CommandLine parsed = app::ParseDesktopCommandLine(WithProgram(c.args), std::nullopt);
  if (!c.valid) {
    EXPECT_EQ(parsed.mode, Mode::UsageError);
    return;
  }
  EXPECT_EQ(parsed.mode, Mode::Run);
  // The records are compared whole, so an option that also set a field beyond its own would fail
  // its row.
  EXPECT_TRUE(parsed.overrides == c.overrides);
}

TEST(CommandLineTest, ParsingTable) {
  // The first argument alone decides. "/c" takes its number after a colon in the same argument, so
  // "/c" followed by "1234" gives 0, while "/p" takes it from the next argument and "/p:1234" is
  // merely an unknown argument that runs. Numbers are decimal here: "0x10" stops at the "x" and
  // gives 0, and "12ab" gives 12.
  const Case cases[] = {
      {{}, Mode::Settings, 0},
      {{u"/s"}, Mode::Run, 0},
      {{u"/S"}, Mode::Run, 0},
      {{u"/s", u"/c:5"}, Mode::Run, 0},  // later arguments are ignored
      {{u"/c"}, Mode::Settings, 0},
      {{u"/C:1234"}, Mode::Settings, 1234},
      {{u"/c:1234"}, Mode::Settings, 1234},
      {{u"/c", u"1234"}, Mode::Settings, 0},
      {{u"/config"}, Mode::Settings, 0},
      {{u"/c:"}, Mode::Settings, 0},
      {{u"/c:abc"}, Mode::Settings, 0},
      {{u"/c:12ab"}, Mode::Settings, 12},
      {{u"/c: 77"}, Mode::Settings, 77},
      {{u"/c:-3"}, Mode::Settings, -3},
      {{u"/c1234"}, Mode::Settings, 0},
      {{u"/p", u"1234"}, Mode::Preview, 1234},
      {{u"/P", u"0x10"}, Mode::Preview, 0},
      {{u"/p"}, Mode::Preview, 0},
      {{u"/p", u"window"}, Mode::Preview, 0},
      {{u"/p:1234"}, Mode::Run, 0},
      {{u"/uninstall"}, Mode::Uninstall, 0},
      {{u"/UnInstall"}, Mode::Uninstall, 0},
      {{u"/uninstall-now"}, Mode::Run, 0},
      {{u"/x"}, Mode::Run, 0},
      {{u"/home/user/photoscr.scr"}, Mode::Run, 0},
      {{u""}, Mode::Run, 0},
      {{u"s"}, Mode::Run, 0},
  };
  for (const Case& c : cases) {
    const std::vector<platform::WString> args = WithProgram(c.args);
    // Lives until the end of the iteration, so both checks below report which row failed.
    SCOPED_TRACE(Shown(c.args));
    app::CommandLine parsed = app::ParseCommandLine(args);
    EXPECT_EQ(parsed.mode, c.mode);
    // Checked in the other modes too: a run or an uninstall must leave the window at 0.
    EXPECT_EQ(parsed.window, c.window);
  }
}

TEST(CommandLineTest, NumbersReadLikeTheCLibrary) {
  // Leading blanks and one sign are accepted, and reading stops at the first other character, so
  // "1 2" gives 1. Values saturate at the 32-bit limits: 2147483648 becomes 2147483647. The
  // twenty-digit row does not fit even 64 bits, so the limit has to hold while the digits are
  // gathered, not just at the end.
  const struct {
    const char16_t* text;
    std::int64_t value;
  } cases[] = {
      {u"", 0},           {u"42", 42},   {u"  42", 42},    {u"\t+7", 7},
      {u"-12x", -12},     {u"x12", 0},   {u"0012", 12},    {u"1 2", 1},
      {u"2147483647", 2147483647},       {u"2147483648", 2147483647},
      {u"-2147483648", -2147483648LL},   {u"99999999999999999999", 2147483647},
      {u"-", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::TextToInteger(c.text), c.value) << platform::WideToUtf8(c.text);
  }
}

// The X11 screensaver daemon's options before the table, as the desktop build reads them.
TEST(CommandLineTest, DesktopOptionsBeforeTheTable) {
  using app::Presentation;
  // Stands for a variable that is not set at all, as opposed to the row that passes it as an empty
  // string; under "-root" both lead to target 0.
  const std::optional<platform::WString> unset;
  // One row for the desktop parser. Two numbers are kept apart: target is where an embedded run
  // draws, window is the id that "/p" and "/c:" carry.
  struct DesktopCase {
    std::vector<platform::WString> args;  // after the program name
    std::optional<platform::WString> xscreensaver_window;
    Mode mode;
    Presentation presentation;
    // Ids go up to 0xFFFFFFFF; 0x100000000 is refused. A 0 is expected for "-root" without a
    // daemon window, but an explicit "-window-id 0" is an error.
    std::uint64_t target;
    std::int64_t window;
  };
  // Dash options are strict where the slash table is lenient: "-window-id 12ab" is refused, yet
  // "/c:0x1Azz" reads up to the first "z" and gives 1 * 16 + 10 = 26. An explicit "-window-id 42"
  // wins over a daemon window of 0x99. Once "/s" comes first, a following "-root" is ignored,
  // whereas an unknown dash option in front of "/s" refuses the line.
  const DesktopCase cases[] = {
      // -root: the daemon's window, else the root window (0).
      {{u"-root"}, unset, Mode::Run, Presentation::Embedded, 0, 0},
      {{u"-root"}, u"0x3a00007", Mode::Run, Presentation::Embedded, 0x3a00007, 0},
      {{u"--root"}, u"62914567", Mode::Run, Presentation::Embedded, 62914567, 0},
      {{u"-root"}, u"0X1F", Mode::Run, Presentation::Embedded, 0x1f, 0},
      {{u"-root"}, u"", Mode::Run, Presentation::Embedded, 0, 0},  // empty is unset
      {{u"-root"}, u"window", Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-root"}, u"0x", Mode::UsageError, Presentation::FullScreen, 0, 0},
      // -window-id ID, hex or decimal, also as --window-id=ID.
      {{u"-window-id", u"0x1f"}, unset, Mode::Run, Presentation::Embedded, 0x1f, 0},
      {{u"--window-id", u"42"}, u"0x99", Mode::Run, Presentation::Embedded, 42, 0},
      {{u"--window-id=0xFFFFFFFF"}, unset, Mode::Run, Presentation::Embedded, 0xFFFFFFFF, 0},
      {{u"-window-id"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-window-id", u"0"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-window-id", u"0x100000000"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-window-id", u"12ab"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-window-id", u"-5"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      // -window: a window of its own.
      {{u"-window"}, u"0x5", Mode::Run, Presentation::OwnWindow, 0, 0},
      {{u"--window"}, unset, Mode::Run, Presentation::OwnWindow, 0, 0},
      // One place to draw only; no stray arguments, no values for flags.
      {{u"-root", u"-window"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-window-id", u"5", u"-root"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-root", u"-fps"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-root", u"extra"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-root=1"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      // Settings alone run full-screen.
      {{u"-delay", u"12"}, unset, Mode::Run, Presentation::FullScreen, 0, 0},
      {{u"-delay"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      // Help and version, wherever they stand among the options.
      {{u"--help"}, unset, Mode::Help, Presentation::FullScreen, 0, 0},
      {{u"-help"}, unset, Mode::Help, Presentation::FullScreen, 0, 0},
      {{u"-h"}, unset, Mode::Help, Presentation::FullScreen, 0, 0},
      {{u"-root", u"--help"}, unset, Mode::Help, Presentation::FullScreen, 0, 0},
      {{u"--version"}, unset, Mode::Version, Presentation::FullScreen, 0, 0},
      {{u"-version"}, unset, Mode::Version, Presentation::FullScreen, 0, 0},
      // Anything else is the table's, window ids in hex as well.
      {{}, unset, Mode::Settings, Presentation::FullScreen, 0, 0},
      {{u"/s"}, u"0x5", Mode::Run, Presentation::FullScreen, 0, 0},
      {{u"/s", u"-root"}, unset, Mode::Run, Presentation::FullScreen, 0, 0},
      {{u"/p", u"0x10"}, unset, Mode::Preview, Presentation::FullScreen, 0, 16},
      {{u"/P", u"0X3a00007"}, unset, Mode::Preview, Presentation::FullScreen, 0, 0x3a00007},
      {{u"/p", u"1234"}, unset, Mode::Preview, Presentation::FullScreen, 0, 1234},
      {{u"/p", u"0x"}, unset, Mode::Preview, Presentation::FullScreen, 0, 0},
      {{u"/c:0x1A"}, unset, Mode::Settings, Presentation::FullScreen, 0, 26},
      {{u"/c:0x1Azz"}, unset, Mode::Settings, Presentation::FullScreen, 0, 26},
      {{u"/c:0x123456789"}, unset, Mode::Settings, Presentation::FullScreen, 0, 0xFFFFFFFF},
      {{u"/c:77"}, unset, Mode::Settings, Presentation::FullScreen, 0, 77},
      {{u"-"}, unset, Mode::Run, Presentation::FullScreen, 0, 0},
      // Anything else beginning with a dash is an unknown option, never a full-screen run.
      {{u"-ROOT"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},  // options keep their case
      {{u"-x"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-bogus"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"-s"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"--"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
      {{u"--bogus=1", u"/s"}, unset, Mode::UsageError, Presentation::FullScreen, 0, 0},
  };
  for (const DesktopCase& c : cases) {
    const std::vector<platform::WString> args = WithProgram(c.args);
    std::string shown = Shown(c.args);
    // The variable is part of the row's identity: "-root" alone appears several times with
    // different values of it and different results.
    if (c.xscreensaver_window) shown += "(XSCREENSAVER_WINDOW=" + platform::WideToUtf8(*c.xscreensaver_window) + ")";
    SCOPED_TRACE(shown);
    const app::CommandLine parsed = app::ParseDesktopCommandLine(args, c.xscreensaver_window);
    EXPECT_EQ(parsed.mode, c.mode);
    if (c.mode == Mode::UsageError) {
      // A refusal must come with a message. The remaining fields of a refused row are fillers and
      // are skipped.
      EXPECT_FALSE(parsed.error.empty());
      continue;
    }
    EXPECT_EQ(parsed.presentation, c.presentation);
    EXPECT_EQ(parsed.target, c.target);
    EXPECT_EQ(parsed.window, c.window);
    // An accepted line must leave the message empty, so a caller may not find a stale complaint
    // beside a valid mode.
    EXPECT_TRUE(parsed.error.empty()) << parsed.error;
  }
}

// The Windows table keeps reading anything it does not know as a run.
TEST(CommandLineTest, WindowsTableRunsUnknownDashArguments) {
  // The table above expects the desktop parser to refuse these same three arguments, so this pins
  // the difference between the two parsers.
  for (const char16_t* arg : {u"-bogus", u"-s", u"--"}) {
    SCOPED_TRACE(platform::WideToUtf8(arg));
    EXPECT_EQ(app::ParseCommandLine(WithProgram({arg})).mode, Mode::Run);
  }
}

// The window system's choice and the idle watcher.
TEST(CommandLineTest, WindowSystemAndIdleOptions) {
  // The idle time must be a positive whole number, and "--idle" cannot be combined with "-root" or
  // "-window". A window system or a setting such as "-delay" may stand beside it.
  const struct {
    std::vector<platform::WString> args;
    Mode mode;
    // An empty string means that the line named no window system.
    const char* window_system;
    std::int32_t idle_seconds;
  } cases[] = {
      {{u"-wayland"}, Mode::Run, "wayland", 0},
      {{u"--x11", u"-root"}, Mode::Run, "x11", 0},
      {{u"-x11", u"-wayland"}, Mode::Run, "wayland", 0},  // the last wins
      {{u"--idle", u"300"}, Mode::Idle, "", 300},
      {{u"--idle=2", u"-wayland", u"-delay", u"5"}, Mode::Idle, "wayland", 2},
      {{u"--idle", u"0"}, Mode::UsageError, "", 0},
      {{u"--idle", u"-3"}, Mode::UsageError, "", 0},
      {{u"--idle", u"soon"}, Mode::UsageError, "", 0},
      {{u"--idle"}, Mode::UsageError, "", 0},
      {{u"--idle", u"5", u"-root"}, Mode::UsageError, "", 0},
      {{u"-window", u"--idle", u"5"}, Mode::UsageError, "", 0},
      {{u"-wayland=1"}, Mode::UsageError, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const app::CommandLine parsed = app::ParseDesktopCommandLine(WithProgram(c.args), std::nullopt);
    EXPECT_EQ(parsed.mode, c.mode);
    // Rows that are refused promise nothing about the other two fields.
    if (c.mode == Mode::UsageError) continue;
    EXPECT_EQ(parsed.windowSystem, c.window_system);
    EXPECT_EQ(parsed.idleSeconds, c.idle_seconds);
  }
  // Modes that name an X11 window need the X11 window system unless told otherwise.
  const struct {
    // Rows for WindowSystemFor, which works on the parsed line: "-root" alone gives "x11" because
    // it draws into an X11 window, but "-wayland" with "-root" stays "wayland". An empty result
    // leaves the choice open.
    std::vector<platform::WString> args;
    const char* window_system;
  } systems[] = {
      {{u"/s"}, ""},          {{u"-window"}, ""},        {{u"-delay", u"5"}, ""},
      {{}, ""},               {{u"-root"}, "x11"},       {{u"-window-id", u"0x10"}, "x11"},
      {{u"/p", u"77"}, "x11"}, {{u"/c:77"}, "x11"},      {{u"-wayland", u"-root"}, "wayland"},
  };
  for (const auto& s : systems) {
    SCOPED_TRACE(Shown(s.args));
    EXPECT_EQ(app::WindowSystemFor(app::ParseDesktopCommandLine(WithProgram(s.args), std::nullopt)),
              s.window_system);
  }
}

TEST(CommandLineTest, SettingsOptions) {
  using O = app::SettingsOverrides;
  // The parser keeps the delay as given, limited only to 32 bits: -1 stays -1 and 99999999999
  // becomes 2147483647. The narrower range is enforced later by ApplyTo. Feed names match in any
  // letter case, while an unknown one such as "best" refuses the line. Flags take no value, so
  // "-stretch=0" is an error and "-no-stretch" is the way to turn it off.
  const OverridesCase cases[] = {
      {{u"-root"}, O{}, true},
      {{u"-root", u"-feed", u"top"}, Overrides([](O& o) { o.collection = CollectionKind::top; }), true},
      {{u"-root", u"--feed=New"}, Overrides([](O& o) { o.collection = CollectionKind::new_; }), true},
      {{u"-window", u"-feed", u"USER", u"-login", u"ivan"}, Overrides([](O& o) {
         o.collection = CollectionKind::user;
         o.login = u"ivan";
       }),
       true},
      {{u"-root", u"-login", u"Иван Петров"}, Overrides([](O& o) { o.login = u"Иван Петров"; }), true},
      {{u"-root", u"--login="}, Overrides([](O& o) { o.login = u""; }), true},
      {{u"-root", u"-feed", u"best"}, O{}, false},
      {{u"-root", u"-delay", u"12"}, Overrides([](O& o) { o.delay = 12; }), true},
      {{u"-root", u"-delay", u"+45"}, Overrides([](O& o) { o.delay = 45; }), true},
      {{u"-root", u"-delay", u"-1"}, Overrides([](O& o) { o.delay = -1; }), true},
      {{u"-root", u"-delay", u"99999999999"}, Overrides([](O& o) { o.delay = 2147483647; }), true},
      {{u"-root", u"-delay", u"5s"}, O{}, false},
      {{u"-root", u"-delay", u""}, O{}, false},
      {{u"-root", u"-delay", u"-"}, O{}, false},
      {{u"-root", u"-no-stretch", u"-no-autodownload", u"-no-autoproxy"}, Overrides([](O& o) {
         o.stretch = false;
         o.autodownload = false;
         o.autoproxy = false;
       }),
       true},
      {{u"-root", u"-stretch", u"--autodownload", u"-autoproxy"}, Overrides([](O& o) {
         o.stretch = true;
         o.autodownload = true;
         o.autoproxy = true;
       }),
       true},
      {{u"-root", u"-no-stretch", u"-stretch"}, Overrides([](O& o) { o.stretch = true; }), true},  // the last wins
      {{u"-root", u"-stretch=0"}, O{}, false},
      {{u"-root", u"-per-monitor", u"--soft-background", u"-caption"}, Overrides([](O& o) {
         o.permonitor = true;
         o.softbackground = true;
         o.caption = true;
       }),
       true},
      {{u"-per-monitor", u"-no-per-monitor", u"-no-soft-background", u"--no-caption"}, Overrides([](O& o) {
         o.permonitor = false;
         o.softbackground = false;
         o.caption = false;
       }),
       true},
      {{u"-root", u"-permonitor"}, O{}, false},
      {{u"-root", u"-caption=1"}, O{}, false},
  };
  for (const OverridesCase& c : cases) ExpectParsed(c);
}

TEST(CommandLineTest, PhotoSourceOptions) {
  using O = app::SettingsOverrides;
  // Naming a source's option also selects that source, and options of two different sources refuse
  // the line. The order of rows matters: the code after the loop reuses the second one by its
  // index.
  const OverridesCase cases[] = {
      {{u"-folder", u"/home/a/Фото", u"--folder=/mnt/b"}, Overrides([](O& o) {
         o.source = SourceKind::folders;
         // Repeated "-folder" options add up in the order given, unlike flags, where the last one
         // wins.
         o.folders = {u"/home/a/Фото", u"/mnt/b"};
       }),
       true},
      {{u"-root", u"-immich", u"https://h", u"-immich-key", u"k3y", u"-immich-album", u"a1", u"-immich-album", u"a2"},
       Overrides([](O& o) {
         o.source = SourceKind::immich;
         o.immichServer = u"https://h";
         o.immichKey = "k3y";
         o.immichAlbums = {u"a1", u"a2"};
       }),
       true},
      {{u"-immich-share", u"https://h/share/XYZ"}, Overrides([](O& o) {
         o.source = SourceKind::immich;
         o.immichShare = u"https://h/share/XYZ";
       }),
       true},
      {{u"-feed-url", u"https://f/rss"}, Overrides([](O& o) {
         o.source = SourceKind::feed;
         o.feedUrl = u"https://f/rss";
       }),
       true},
      {{u"-folder"}, O{}, false},
      {{u"-folder", u""}, O{}, false},
      {{u"-immich", u"https://h"}, Overrides([](O& o) {                  // the stored key
         o.source = SourceKind::immich;
         o.immichServer = u"https://h";
       }),
       true},
      {{u"-immich-key", u"k3y"}, O{}, false},                             // a key without a server
      {{u"-immich-album", u"a1"}, Overrides([](O& o) {                   // of the stored server
         o.source = SourceKind::immich;
         o.immichAlbums = {u"a1"};
       }),
       true},
      {{u"-immich", u"https://h", u"-immich-key", u"k", u"-immich-share", u"https://h/s"}, O{}, false},
      {{u"-folder", u"/a", u"-feed-url", u"https://f"}, O{}, false},      // two sources
      {{u"-immich-share", u"https://h/s", u"-folder", u"/a"}, O{}, false},
      {{u"-feed-url="}, O{}, false},
  };
  for (const OverridesCase& c : cases) ExpectParsed(c);
  // The run takes them; nothing else changes.
  test_support::TempDir temp;
  // Must come before the first SaverSettings, which loads from this store. The directory is
  // declared earlier still, so it is destroyed after both of them.
  test_support::ScopedVariable store("PHOTOSCR_REGISTRY_HKCU", (temp / "hkcu.sqlite").string());
  SaverSettings settings;
  settings.folders = {u"/stored"};
  // Index 1 is the row with server, key and two albums; a row inserted before it would make the
  // checks below fail.
  cases[1].overrides.ApplyTo(settings);
  EXPECT_EQ(settings.source, SourceKind::immich);
  EXPECT_EQ(settings.immichKey, "k3y");
  EXPECT_EQ(settings.immichAlbums, (std::vector<platform::WString>{u"a1", u"a2"}));
  // Switching the source to immich must not clear the folders already stored for another source.
  EXPECT_EQ(settings.folders, std::vector<platform::WString>{u"/stored"});
  EXPECT_EQ(settings.collection, CollectionKind::top);
  // The key kept for the stored server goes to that server only, however it is spelt.
  for (const auto& [server, key] : {std::pair{u"https://Photos.example/", "kept"}, {u"https://other.example", ""}}) {
    SCOPED_TRACE(platform::WideToUtf8(server));
    // A fresh record for both servers, since ApplyTo changes the one it is given.
    SaverSettings stored;
    stored.source = SourceKind::immich;
    // The first server in the loop differs from this only by a capital letter and a trailing slash
    // and must still count as the same one, so the key stays. The second is a different host, and
    // as its line gives no key, the stored key must be emptied.
    stored.immichServer = u"https://photos.example";
    stored.immichKey = "kept";
    const app::CommandLine line =
        app::ParseDesktopCommandLine(WithProgram({u"-immich", server}), std::nullopt);
    line.overrides.ApplyTo(stored);
    EXPECT_EQ(stored.immichKey, key);
  }
}

TEST(CommandLineTest, OverridesChangeOnlyWhatTheyGiveAndClampTheDelay) {
  // ApplyTo holds the delay within 3 to 30: 2 and -1 become 3, 31 becomes 30, and the limits
  // themselves pass unchanged.
  const struct {
    std::int32_t given;
    std::int32_t applied;
  } delays[] = {{12, 12}, {3, 3}, {2, 3}, {0, 3}, {-1, 3}, {30, 30}, {31, 30}, {2147483647, 30}};
  // The record loads from an empty store of the test's own.
  test_support::TempDir temp;
  test_support::ScopedVariable store("PHOTOSCR_REGISTRY_HKCU", (temp / "hkcu.sqlite").string());
  for (const auto& d : delays) {
    SaverSettings settings;
    // Preset to something other than top, the value the previous test sees from an empty store, so
    // an override that wrote a default here would be noticed.
    settings.collection = CollectionKind::new_;
    settings.login = u"stored";
    settings.stretch = false;
    app::SettingsOverrides overrides;
    overrides.delay = d.given;
    overrides.autoproxy = false;
    overrides.caption = true;
    overrides.ApplyTo(settings);
    EXPECT_EQ(settings.delay, d.applied) << d.given;
    EXPECT_EQ(settings.collection, CollectionKind::new_);
    EXPECT_EQ(settings.login, u"stored");
    EXPECT_FALSE(settings.stretch);
    // Neither preset nor overridden, so this is the value loaded from the empty store; the same
    // goes for permonitor and softbackground below.
    EXPECT_TRUE(settings.autodownload);
    EXPECT_FALSE(settings.autoproxy);
    EXPECT_TRUE(settings.caption);
    EXPECT_FALSE(settings.permonitor);
    EXPECT_FALSE(settings.softbackground);
  }
}

TEST(CommandLineTest, WindowIdsInHexOrDecimal) {
  // Without a hex digit after the prefix the result is 0, and "0x1fz" keeps the digits before the
  // "z". The forty-bit 0xFFFFFFFFFF is held at 0xFFFFFFFF, not cut to its low bits. A leading zero
  // does not mean octal: "012" is 12.
  const struct {
    const char16_t* text;
    std::int64_t value;
  } cases[] = {
      {u"0x3a00007", 0x3a00007}, {u"0X3A00007", 0x3a00007}, {u"0x", 0},          {u"0xg", 0},
      {u"0x1fz", 0x1f},          {u"0xFFFFFFFFFF", 0xFFFFFFFF},                 {u"62914567", 62914567},
      {u"  12", 12},             {u"x12", 0},                {u"012", 12},
  };
  // The function returns just a number, so a 0 cannot tell unreadable text from a written zero.
  for (const auto& c : cases) EXPECT_EQ(app::WindowIdFromText(c.text), c.value) << platform::WideToUtf8(c.text);
}

}  // namespace
