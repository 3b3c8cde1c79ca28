/*
 * Turns the program's arguments into a CommandLine and later lays the settings given there over
 * the stored ones. There are two grammars: ParseTable reads the "/s", "/c", "/p" table, where
 * argument 1 decides, and ParseOptions reads a list of dashed options; ParseDesktopCommandLine
 * picks one by the look of argument 1. A mistake in the option list comes back as a CommandLine in
 * Mode::UsageError with its message, not as an exception. Setting values collect in
 * SettingsOverrides while parsing, and ApplyTo copies them into a SaverSettings afterwards, so
 * parsing itself changes no settings.
 */
#include "app/command_line.h"

#include <algorithm>
#include <limits>

namespace app {
namespace {

// Largest X11 window id: resource ids are 32-bit.
constexpr std::uint64_t kMaxWindowId = 0xFFFFFFFF;

// Gives 0 to 15, or -1 for any other character, which callers use as the end of the number or as a
// refusal.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool HasHexPrefix(platform::WStringView text) {
  return text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
}

// The whole text as a window id ("0x" hex or decimal, nothing else around it);
// nothing when it is not one or is 0.
std::optional<std::uint64_t> StrictWindowId(platform::WStringView text) {
  // A bare "0x" is left empty once the prefix is gone and is refused by the empty check, as an
  // empty text is.
  const bool hex = HasHexPrefix(text);
  if (hex) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : text) {
    const int digit = hex ? HexDigit(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
    if (digit < 0) return std::nullopt;
    // The range is checked after every digit, so value is at most 0xFFFFFFFF before the
    // multiplication and the 64-bit arithmetic cannot wrap, however long the text is.
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > kMaxWindowId) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// The screensaver table: argument 1 decides; `read_id` reads the window numbers.
template <typename ReadId>
CommandLine ParseTable(const std::vector<platform::WString>& args, ReadId read_id) {
  // The mode starts as Mode::Run, so "/s" returns the line untouched and an unrecognised argument
  // falls through to the slideshow.
  CommandLine line;
  if (args.size() < 2) {
    line.mode = Mode::Settings;
    return line;
  }
  const platform::WStringView arg = args[1];
  if (platform::EqualsIgnoreCase(arg, u"/s")) return line;
  // Only the first two characters are compared, so "/c", "/C:1234" and "/config" all open the
  // settings. The window is read only after a colon: "/c:1234" gives 1234, "/config" gives 0.
  if (arg.size() >= 2 && platform::EqualsIgnoreCase(arg.substr(0, 2), u"/c")) {
    line.mode = Mode::Settings;
    line.window = arg.size() >= 3 && arg[2] == u':' ? read_id(arg.substr(3)) : 0;
    return line;
  }
  if (platform::EqualsIgnoreCase(arg, u"/p")) {
    line.mode = Mode::Preview;
    line.window = args.size() > 2 ? read_id(args[2]) : 0;
    return line;
  }
  if (platform::EqualsIgnoreCase(arg, u"/uninstall")) line.mode = Mode::Uninstall;
  return line;
}

// ---------------------------------------------------------------- desktop options

enum class Option {
  // The order matters: ParseOptions refuses an empty value for Folder and everything after it. A
  // new option whose value may be empty belongs before Folder, one that needs text after it.
  Root, WindowId, Window, Feed, Login, Delay, Switch, WindowSystem, Idle, Help, Version,
  Folder, Immich, ImmichKey, ImmichShare, ImmichAlbum, FeedUrl,
};

// One row of the option table. The member pointer lets all on/off options share a single case in
// ParseOptions; it must be set for Option::Switch, which dereferences it, and stays null for the
// others.
struct OptionName {
  const char16_t* name;  // without its dashes
  Option option;
  bool takes_value;
  // Option::Switch: the setting it turns on or off.
  std::optional<bool> SettingsOverrides::*setting = nullptr;
  bool on = false;
};

// Names are matched exactly and with letter case, unlike the "/s" table. An on/off setting has two
// rows pointing at the same field, and "h" is a second name for "help".
constexpr OptionName kOptions[] = {
    {u"root", Option::Root, false},
    {u"window-id", Option::WindowId, true},
    {u"window", Option::Window, false},
    {u"feed", Option::Feed, true},
    {u"login", Option::Login, true},
    {u"delay", Option::Delay, true},
    {u"stretch", Option::Switch, false, &SettingsOverrides::stretch, true},
    {u"no-stretch", Option::Switch, false, &SettingsOverrides::stretch, false},
    {u"autodownload", Option::Switch, false, &SettingsOverrides::autodownload, true},
    {u"no-autodownload", Option::Switch, false, &SettingsOverrides::autodownload, false},
    {u"autoproxy", Option::Switch, false, &SettingsOverrides::autoproxy, true},
    {u"no-autoproxy", Option::Switch, false, &SettingsOverrides::autoproxy, false},
    {u"per-monitor", Option::Switch, false, &SettingsOverrides::permonitor, true},
    {u"no-per-monitor", Option::Switch, false, &SettingsOverrides::permonitor, false},
    {u"soft-background", Option::Switch, false, &SettingsOverrides::softbackground, true},
    {u"no-soft-background", Option::Switch, false, &SettingsOverrides::softbackground, false},
    {u"caption", Option::Switch, false, &SettingsOverrides::caption, true},
    {u"no-caption", Option::Switch, false, &SettingsOverrides::caption, false},
    {u"folder", Option::Folder, true},
    {u"immich", Option::Immich, true},
    {u"immich-key", Option::ImmichKey, true},
    {u"immich-share", Option::ImmichShare, true},
    {u"immich-album", Option::ImmichAlbum, true},
    {u"feed-url", Option::FeedUrl, true},
    {u"wayland", Option::WindowSystem, false},
    {u"x11", Option::WindowSystem, false},
    {u"idle", Option::Idle, true},
    {u"help", Option::Help, false},
    {u"h", Option::Help, false},
    {u"version", Option::Version, false},
};

// One argument taken apart: "--name=value" or "-name" (one or two dashes).
struct SplitArgument {
  platform::WStringView name;
  std::optional<platform::WStringView> value;  // after "=", when there is one
};

std::optional<SplitArgument> Split(platform::WStringView arg) {
  if (arg.size() < 2 || arg[0] != u'-') return std::nullopt;
  arg.remove_prefix(arg[1] == u'-' ? 2 : 1);
  SplitArgument split{arg, std::nullopt};
  if (const size_t equals = arg.find(u'='); equals != platform::WStringView::npos) {
    split.name = arg.substr(0, equals);
    split.value = arg.substr(equals + 1);
  }
  return split;
}

// The result points into the static table and stays valid; null means either no leading dash or a
// name the table lacks. "--" alone splits into an empty name and so is not found.
const OptionName* FindOption(platform::WStringView arg) {
  const std::optional<SplitArgument> split = Split(arg);
  if (!split) return nullptr;
  for (const OptionName& option : kOptions) {
    if (split->name == option.name) return &option;
  }
  return nullptr;
}

std::string Quoted(platform::WStringView text) { return "\"" + platform::WideToUtf8(text) + "\""; }

// Starts from a fresh CommandLine, so options read before the mistake are not passed on with the
// error.
CommandLine UsageError(std::string message) {
  CommandLine line;
  line.mode = Mode::UsageError;
  line.error = std::move(message);
  return line;
}

// A whole decimal number with an optional sign, saturated to the 32-bit range.
std::optional<std::int32_t> WholeNumber(platform::WStringView text) {
  size_t digits = text.size();
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) --digits;
  // TextToInteger would stop quietly at the first non-digit, so all characters after the sign are
  // checked here first: "5s", "-" and " 5" are refused, "+5" gives 5.
  if (digits == 0 || !std::all_of(text.end() - static_cast<std::ptrdiff_t>(digits), text.end(),
                                  [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(TextToInteger(text));
}

// Reads the options from left to right and stops at the first mistake. Rules that involve several
// options are checked after the loop, so they hold in whatever order the options were given.
CommandLine ParseOptions(const std::vector<platform::WString>& args,
                         const std::optional<platform::WString>& xscreensaver_window) {
  CommandLine line;
  bool presentation_given = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const OptionName* option = FindOption(args[i]);
    if (option == nullptr) {
      return UsageError((args[i].starts_with(u"-") ? "unknown option " : "unexpected argument ") + Quoted(args[i]));
    }
    const std::string shown = "-" + platform::WideToUtf8(option->name);
    // FindOption has already split this argument successfully, so the optional result can be
    // dereferenced.
    std::optional<platform::WStringView> value = Split(args[i])->value;
    if (!option->takes_value && value) return UsageError("option " + shown + " takes no value");
    if (option->takes_value && !value) {
      if (i + 1 >= args.size()) return UsageError("option " + shown + " needs a value");
      // The next argument is taken as the value even when it begins with a dash, so "-delay -5"
      // reads -5. Advancing i keeps it from being read as an option of its own.
      value = args[++i];
    }
    switch (option->option) {
      case Option::Help:
      case Option::Version: {
        // Help and version answer at once with a fresh CommandLine: earlier options are dropped
        // and later ones are not looked at. A mistake before them still wins, because the loop has
        // returned by then.
        CommandLine request;
        request.mode = option->option == Option::Help ? Mode::Help : Mode::Version;
        return request;
      }
      case Option::Root:
      case Option::WindowId:
      case Option::Window:
        // Giving the same one twice is refused too, since only the flag is tested.
        if (presentation_given) return UsageError("only one of -root, -window-id and -window may be given");
        presentation_given = true;
        break;
      default:
        break;
    }
    switch (option->option) {
      case Option::Root:
        line.presentation = Presentation::Embedded;
        line.target = 0;
        // An empty value is no window, as an unset one.
        if (xscreensaver_window && !xscreensaver_window->empty()) {
          // Read strictly, because a lenient reading would turn a malformed id into 0, and a
          // target of 0 stands for the root window.
          const std::optional<std::uint64_t> id = StrictWindowId(*xscreensaver_window);
          if (!id) return UsageError("XSCREENSAVER_WINDOW is not a window id: " + Quoted(*xscreensaver_window));
          line.target = *id;
        }
        break;
      case Option::WindowId: {
        const std::optional<std::uint64_t> id = StrictWindowId(*value);
        if (!id) return UsageError("not a window id: " + Quoted(*value));
        line.presentation = Presentation::Embedded;
        line.target = *id;
        break;
      }
      case Option::Window:
        line.presentation = Presentation::OwnWindow;
        break;
      case Option::Feed:
        line.overrides.collection = ServiceFeedKind(*value);
        if (!line.overrides.collection) return UsageError("-feed takes top, new or user, not " + Quoted(*value));
        break;
      case Option::Login:
        line.overrides.login = platform::WString(*value);
        break;
      case Option::Delay:
        // Any whole number passes here, negative ones included; ApplyTo brings it into range
        // later.
        line.overrides.delay = WholeNumber(*value);
        if (!line.overrides.delay) return UsageError("-delay takes a number of seconds, not " + Quoted(*value));
        break;
      case Option::Switch:
        // Writes through the row's member pointer. The last one given wins: "-caption -no-caption"
        // leaves caption false, which still differs from unset and so overrides a stored true.
        line.overrides.*(option->setting) = option->on;
        break;
      case Option::WindowSystem:
        line.windowSystem = platform::WideToUtf8(option->name);
        break;
      case Option::Idle: {
        const std::optional<std::int32_t> seconds = WholeNumber(*value);
        // Zero must be refused because idleSeconds 0 means that --idle was not given.
        if (!seconds || *seconds < 1) return UsageError("--idle takes a number of seconds (1 or more), not " + Quoted(*value));
        line.idleSeconds = *seconds;
        break;
      }
      case Option::Folder:
        line.overrides.source = SourceKind::folders;
        line.overrides.folders.emplace_back(*value);
        break;
      case Option::Immich:
        line.overrides.immichServer = platform::WString(*value);
        break;
      case Option::ImmichKey:
        line.overrides.immichKey = platform::WideToUtf8(*value);
        break;
      case Option::ImmichShare:
        line.overrides.immichShare = platform::WString(*value);
        break;
      case Option::ImmichAlbum:
        line.overrides.immichAlbums.emplace_back(*value);
        break;
      case Option::FeedUrl:
        line.overrides.feedUrl = platform::WString(*value);
        break;
      case Option::Help:
      case Option::Version:
        break;
    }
    // Catches "-folder=" and "-folder" followed by an empty argument. The case above has already
    // stored the empty text, but the error is returned in a fresh CommandLine, so it goes no
    // further.
    if (value && value->empty() && option->option >= Option::Folder) return UsageError("option " + shown + " needs a value");
  }
  const SettingsOverrides& o = line.overrides;
  // An album alone is enough to select Immich; the server and the way in then come from the
  // settings ApplyTo is given.
  const bool immich = o.immichServer || o.immichKey || o.immichShare || !o.immichAlbums.empty();
  if (immich) {
    if (o.immichKey && !o.immichServer) return UsageError("-immich-key needs -immich URL");
    if (o.immichKey && o.immichShare) return UsageError("-immich-key and -immich-share are two ways in: give one");
    line.overrides.source = SourceKind::immich;
  }
  if (o.feedUrl) line.overrides.source = SourceKind::feed;
  // Each kind of source counts as 0 or 1, however many folders or albums it has. "-folder a
  // -folder b" adds up to 1 and passes; "-folder a -feed-url u" makes 2 and is refused, so it does
  // not matter which source was assigned last.
  if ((!o.folders.empty()) + immich + o.feedUrl.has_value() > 1) {
    return UsageError("one photo source at a time: -folder, -immich or -feed-url");
  }
  if (line.idleSeconds != 0) {
    // Checked after the loop so that "-window --idle 60" and "--idle 60 -window" are both refused.
    if (presentation_given) return UsageError("--idle starts the slideshow full-screen: no -root, -window-id or -window");
    line.mode = Mode::Idle;
  }
  return line;
}

}  // namespace

namespace {

// The stored Immich server and one named for a run are the same when they differ
// at most in letter case and a closing "/".
bool SameImmichServer(platform::WStringView a, platform::WStringView b) {
  while (!a.empty() && a.back() == u'/') a.remove_suffix(1);
  while (!b.empty() && b.back() == u'/') b.remove_suffix(1);
  return platform::EqualsIgnoreCase(a, b);
}

}  // namespace

// Values that were not given leave their fields as they are. The server comparison has to come
// before the assignments, because immichServer is overwritten below and would then equal the
// override every time.
void SettingsOverrides::ApplyTo(SaverSettings& settings) const {
  // The stored key belongs to the stored server: it is never sent to another server
  // named for this run.
  const bool storedServer = immichServer && SameImmichServer(*immichServer, settings.immichServer);
  if (collection) settings.collection = *collection;
  if (login) settings.login = *login;
  // Clamped here and not while parsing, so "-delay 100" is accepted and becomes kMaxDelaySeconds.
  if (delay) settings.delay = std::clamp(*delay, kMinDelaySeconds, kMaxDelaySeconds);
  if (stretch) settings.stretch = *stretch;
  if (autodownload) settings.autodownload = *autodownload;
  if (autoproxy) settings.autoproxy = *autoproxy;
  if (permonitor) settings.permonitor = *permonitor;
  if (softbackground) settings.softbackground = *softbackground;
  if (caption) settings.caption = *caption;
  if (source) settings.source = *source;
  // The given folders replace the stored list instead of adding to it.
  if (!folders.empty()) settings.folders = folders;
  if (immichServer) settings.immichServer = *immichServer;
  if (immichKey) settings.immichKey = *immichKey;
  if (immichShare) settings.immichShare = *immichShare;
  if (!immichAlbums.empty()) settings.immichAlbums = immichAlbums;
  if (feedUrl) settings.feedUrl = *feedUrl;
  // "-immich URL" alone: the key the settings dialog stored, for that server only.
  if (immichServer && !immichKey) {
    // Another server was named without a key: the key already in the settings is dropped so that
    // it does not travel there.
    if (!storedServer) {
      settings.immichKey.clear();
    } else if (!immichShare && settings.immichKey.empty() && settings.immichShare.empty()) {
      // The stored key is loaded only when nothing else gives access: no key in the settings, and
      // no shared link from this run or from the settings.
      settings.immichKey = LoadImmichKey().value;
    }
  }
}

// Compares with a default-constructed value; as the comparison is defaulted, a new field is
// covered without a change here.
bool SettingsOverrides::empty() const { return *this == SettingsOverrides{}; }

std::int64_t TextToInteger(platform::WStringView text) {
  size_t i = 0;
  auto is_blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Held in 64 bits so that kMax + 1 and the negation below cannot overflow.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The limit is kMax + 1 so that the digits of -2147483648 are read in full before the sign is
    // applied. For "99999999999" the loop stops at 9999999999, and the clamp below makes it
    // 2147483647.
    if (value > kMax + 1) break;  // saturated; further digits cannot bring it back
  }
  value = negative ? -value : value;
  return value > kMax ? kMax : value < kMin ? kMin : value;
}

std::string WindowSystemFor(const CommandLine& line) {
  if (!line.windowSystem.empty()) return line.windowSystem;
  // An embedded run counts even with target 0, since the root window is an X11 window as well.
  // Settings count only with an owner window, so a plain "/c" leaves the choice open.
  const bool names_window = (line.mode == Mode::Run && line.presentation == Presentation::Embedded) ||
                            line.mode == Mode::Preview || (line.mode == Mode::Settings && line.window != 0);
  return names_window ? "x11" : "";
}

std::int64_t WindowIdFromText(platform::WStringView text) {
  if (!HasHexPrefix(text)) return TextToInteger(text);
  std::uint64_t value = 0;
  for (size_t i = 2; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
    // Clamping at every step keeps the product within 64 bits, and once the limit is reached
    // further digits leave it there: "0x1FFFFFFFF" gives 0xFFFFFFFF, "0x3a00007" gives 60817415.
    value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(HexDigit(text[i])), kMaxWindowId);
  }
  return static_cast<std::int64_t>(value);
}

// With the decimal reader a hex id is not understood: "/p 0x10" reads the 0, stops at the "x" and
// gives window 0.
CommandLine ParseCommandLine(const std::vector<platform::WString>& args) { return ParseTable(args, TextToInteger); }

CommandLine ParseDesktopCommandLine(const std::vector<platform::WString>& args,
                                    const std::optional<platform::WString>& xscreensaver_window) {
  // Anything that looks like an option is read as one, so a mistyped one is an error
  // rather than a full-screen run.
  if (args.size() >= 2 && args[1].size() >= 2 && args[1][0] == u'-') return ParseOptions(args, xscreensaver_window);
  return ParseTable(args, WindowIdFromText);
}

// PrintUsage looks up each line of this text separately for translation, so a reworded or
// rewrapped line appears untranslated until the catalogue has it.
std::string UsageText() {
  return R"(Usage: photoscr [MODE] [OPTION...]

A photo screensaver: photographs from the photo service, your own folders, an
Immich server or a photo feed, cross-faded full-screen.

Modes (the first argument; letter case is ignored):
  /s                 run the slideshow full-screen on every monitor
  (none), /c, /c:ID  the settings dialog (owned by window ID)
  /p ID              draw the preview picture into window ID until it is hidden
  /uninstall         unregister from the updater
  anything else      run the slideshow

Modes of the X11 screensaver daemon (one of them, with the options below):
  -root              draw into the window in $XSCREENSAVER_WINDOW, else the root window
  -window-id ID      draw into window ID
  -window            run in an ordinary window of its own, to try it out
  (settings options alone run the slideshow full-screen, like /s)

Window system (the Wayland one where the desktop offers layer shell, else X11):
  -wayland, -x11     use this window system only
  --idle SECONDS     stay running; start the slideshow full-screen after SECONDS
                     without input and end it when input resumes (Wayland)

Settings for this run only (the stored settings stay as they are):
  -feed top|new|user      the day's popular photos, recent uploads, or one user's photos
  -login LOGIN            whose photos the "user" feed shows
  -delay SECONDS          how long each photo stays (3 to 30)
  -stretch, -no-stretch   stretch photos to the screen, or show them as they are
  -autodownload, -no-autodownload
                          fetch new photo lists and photos, or show only the cache
  -autoproxy, -no-autoproxy
                          use the system's proxy configuration, or connect directly
  -per-monitor, -no-per-monitor
                          a photo of its own on each monitor (portrait photos on
                          portrait monitors), or one photo shown on all
  -soft-background, -no-soft-background
                          fill the bars beside a photo with a blurred copy of it, or black
  -caption, -no-caption   show the photo's author and date taken, or nothing

Photo source for this run (the photo service when none is given):
  -folder DIR             photos in DIR and its subfolders, read where they are
                          (repeat for more folders)
  -immich URL             an Immich server, with the key stored by the settings
                          dialog, or with:
    -immich-key KEY         its API key; other local users can read a key given
                            here (ps): keep it in the settings dialog instead
  -immich-share URL       an Immich shared link
  -immich-album ID        that album's photos only (repeat for more albums)
  -feed-url URL           the photos of an RSS or Atom feed

  --help             show this text
  --version          show the version

Options take one or two dashes; "--name=value" works as well as "-name value".
Window ids are decimal or hex ("0x3a00007").

Exit codes: 0 the slideshow had no photo to show, preview, uninstall, --help,
--version; 1 the slideshow ended (a key, the mouse, SIGTERM) or there is no
display; 1 OK or 2 Cancel in the settings dialog (255 when it cannot be shown);
64 a command-line error.
)";
}

}  // namespace app
