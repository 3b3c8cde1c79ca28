// The settings dialog as a user meets it: the program started in settings mode
// on the test X server, driven through the accessibility tree with real mouse
// and key input, against the local photo service on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "config_dialog/desktop_session.h"
#include "platform/registry_store.h"
#include "settings/registry.h"
#include "settings/saver_settings.h"
#include "support/photo_service.h"
#include "support/service_skip.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"

namespace {

using test_support::ChildProcess;
using test_support::DialogDriver;
using test_support::ShownControl;

constexpr char kDialogTitle[] = "Параметры заставки \"Тарвик.Люметта\"";
constexpr char kMessageCaption[] = "Заставка Тарвик.Люметта";
constexpr char kMessageText[] = "Такого пользователя не существует или у него нет публичных фото.";
constexpr char kUnreachableText[] = "Фотосервис не ответил. Проверьте подключение к сети и попробуйте ещё раз.";
constexpr char kPleaseWait[] = "Пожалуйста, подождите. Идет загрузка списка фотографий.";
constexpr char kTopRadio[] = "Популярные фото (за сегодня)";
constexpr char kUserRadio[] = "Фото из альбомов пользователя с логином";
constexpr char kAutodownload[] = "Автоматически загружать новые фотографии";
constexpr char kStretch[] = "Растягивать фотографии на весь экран";
constexpr char kProxy[] = "Определять настройки прокси-сервера";
constexpr char kPerMonitor[] = "Каждому монитору своя фотография";
constexpr char kSoftBackground[] = "Мягкий фон вместо чёрных полос";
constexpr char kCaption[] = "Показывать автора и дату съёмки";

// Photos the local service serves; the user "anna.k" owns the first three.
constexpr int kPhotoCount = 8;

// Longest a dialog may take to close after the last input; the checks run
// against 127.0.0.1 and take well under a second.
constexpr std::chrono::seconds kCloseTimeout{30};

std::string DelayLabel(int seconds) { return "Показывать каждую фотографию " + std::to_string(seconds) + " сек."; }

// A port on 127.0.0.1 that takes connections but answers only when told to: a
// feed check against it lasts exactly as long as the test wants.
class HeldServer {
 public:
  HeldServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, 4);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldServer() { close(listen_); }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  int port() const { return port_; }

  // Answers the waiting request with 404; false when none came within 10 s.
  bool Refuse() {
    pollfd waiting{listen_, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) return false;
    int client = accept(listen_, nullptr, nullptr);
    if (client < 0) return false;
    const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    bool sent = send(client, reply, sizeof reply - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof reply - 1);
    close(client);
    return sent;
  }

 private:
  int listen_ = -1;
  int port_ = 0;
};

// Waits up to 10 s for the shown cursor to be (or stop being) `cursor`.
bool CursorBecomes(unsigned long cursor, bool shown = true) {
  for (int i = 0; i < 200; ++i) {
    if ((test_support::ShownCursor() == cursor) == shown) return true;
    usleep(50000);
  }
  return false;
}

// A loopback port that nobody listens on: that of a server that has gone again.
int ClosedPort() {
  HeldServer gone;
  return gone.port();
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) PHOTOSCR_SKIP_WITHOUT_SERVICE("no X server (DISPLAY is not set)");
    bus_ = std::make_unique<test_support::PrivateSessionBus>(temp_ / "runtime");
    // The test reads and writes the same stores as the program it starts.
    setenv("PHOTOSCR_REGISTRY_HKCU", (temp_ / "hkcu.sqlite").c_str(), 1);
    setenv("PHOTOSCR_REGISTRY_HKLM", (temp_ / "hklm.sqlite").c_str(), 1);
    exportHost_ = "127.0.0.1:" + std::to_string(ClosedPort());
  }

  // Serves a few photos and the user "anna.k"; `faults` goes in front of every feed path.
  void StartPhotoService(const std::string& faults = "") {
    test_support::WriteTestPhotoFolder(temp_ / "photos", kPhotoCount);
    // The client asks for a feed photo by its URL up to the last "_" plus "XL",
    // without the extension: serve each photo under that name as well.
    for (int i = 1; i <= kPhotoCount; ++i) {
      std::filesystem::copy_file(temp_ / "photos" / (std::to_string(i) + "_XL.jpg"),
                                 temp_ / "photos" / (std::to_string(i) + "_XL"));
    }
    service_ = std::make_unique<test_support::PhotoServiceProcess>(temp_ / "photos");
    exportHost_ = "127.0.0.1:" + std::to_string(service_->port()) + faults;
  }

  std::vector<std::string> Environment() const {
    auto vars = bus_->Environment();
    vars["PHOTOSCR_REGISTRY_HKCU"] = (temp_ / "hkcu.sqlite").string();
    vars["PHOTOSCR_REGISTRY_HKLM"] = (temp_ / "hklm.sqlite").string();
    vars["XDG_DATA_HOME"] = (temp_ / "data").string();
    vars["XDG_CONFIG_HOME"] = (temp_ / "config").string();
    vars["PHOTOSCR_EXPORT_HOST"] = exportHost_;
    for (const auto& [name, value] : locale_) vars[name] = value;
    return test_support::EnvironmentWith(vars);
  }

  // Starts the program with `args` and waits until its dialog is on screen.
  ChildProcess& StartDialog(const std::vector<std::string>& args = {}) {
    return StartDialogTitled(kDialogTitle, args);
  }

  ChildProcess& StartDialogTitled(const std::string& title, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{PHOTOSCR_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    programs_.push_back(std::make_unique<ChildProcess>(argv, Environment()));
    driver_ = std::make_unique<DialogDriver>(programs_.back()->pid(), Environment());
    EXPECT_TRUE(driver_->Do({"wait", title}));
    return *programs_.back();
  }

  DialogDriver& driver() { return *driver_; }

  // The exit code of the dialog started last; -1 when it does not close.
  int ExitCode() {
    std::optional<int> code = programs_.back()->Wait(kCloseTimeout);
    return code.value_or(-1);
  }

  ShownControl Control(const std::string& role, const std::string& name) {
    std::optional<ShownControl> control = driver_->Find(role, name);
    EXPECT_TRUE(control.has_value()) << role << " " << name;
    return control.value_or(ShownControl{});
  }

  // What a program would load from the store now.
  static SaverSettings Stored() { return SaverSettings(); }

  // True when the settings key holds a value of that name.
  static bool StoredValueExists(const std::u16string& name) {
    try {
      registry::const_key key;
      key.open(platform::kHkeyCurrentUser, kSettingsKeyPath);
      return key.find(name) != key.end();
    } catch (const registry::error&) {
      return false;
    }
  }

  static std::uint32_t StoredNumber(const std::u16string& name) {
    registry::const_key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath);
    std::uint32_t number = 0xFFFFFFFF;
    key[name].read(number);
    return number;
  }

  static void Store(const SaverSettings& settings) {
    SaverSettings copy = settings;
    copy.Save();
  }

  bool ServiceGot(const std::string& path) const {
    for (const auto& request : service_->Requests()) {
      if (request.path == path) return true;
    }
    return false;
  }

  test_support::TempDir temp_;
  std::unique_ptr<test_support::PrivateSessionBus> bus_;
  std::unique_ptr<test_support::PhotoServiceProcess> service_;
  std::string exportHost_;
  std::vector<std::unique_ptr<ChildProcess>> programs_;
  std::unique_ptr<DialogDriver> driver_;
  // The language variables of the program (an empty value unsets one): Russian
  // unless a test says otherwise.
  std::map<std::string, std::string> locale_{
      {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ru_RU.UTF-8"}};
};

// The X11 window of a program's dialog, and the window it is transient for ("" when none).
struct DialogWindowIds {
  std::string window;
  std::string transientFor;
};

// What xprop prints for one property of the window.
std::string WindowProperty(const std::string& window, const char* property, const std::vector<std::string>& env) {
  ChildProcess prop({"xprop", "-id", window, property}, env, true);
  return prop.Wait(std::chrono::seconds(20)) == 0 ? prop.output() : "";
}

// The shown X11 windows of a process, as xdotool prints their ids (decimal).
std::vector<std::string> ShownWindowsOf(pid_t pid, const std::vector<std::string>& env) {
  ChildProcess search({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, env, true);
  if (search.Wait(std::chrono::seconds(20)) != 0) return {};
  std::vector<std::string> ids;
  std::istringstream lines(search.output());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

DialogWindowIds WindowsOf(pid_t pid, const std::vector<std::string>& env) {
  const std::vector<std::string> shown = ShownWindowsOf(pid, env);
  if (shown.empty()) return {};
  DialogWindowIds ids;
  ids.window = shown.front();
  // "WM_TRANSIENT_FOR(WINDOW): window id # 0x200003" or "...:  not found."
  const std::string text = WindowProperty(ids.window, "WM_TRANSIENT_FOR", env);
  std::size_t hash = text.find("# 0x");
  if (hash != std::string::npos) ids.transientFor = std::to_string(std::stoul(text.substr(hash + 2), nullptr, 16));
  return ids;
}

TEST_F(SettingsDialogTest, OpensWithTheDefaultsAndCancelSavesNothing) {
  StartDialog();
  EXPECT_TRUE(Control("radio button", kTopRadio).Has("checked"));
  EXPECT_FALSE(Control("radio button", kUserRadio).Has("checked"));
  ShownControl login = Control("text", "");
  EXPECT_EQ(login.content, "");
  EXPECT_FALSE(login.Has("enabled"));
  EXPECT_EQ(Control("slider", "").content, "8");
  EXPECT_TRUE(Control("label", DelayLabel(8)).Has("showing"));
  for (const char* box : {kStretch, kAutodownload, kProxy}) {
    EXPECT_TRUE(Control("check box", box).Has("checked")) << box;
  }
  // The program's icon at the title bar's and the task list's sizes.
  const std::string icons = WindowProperty(WindowsOf(programs_.back()->pid(), Environment()).window, "_NET_WM_ICON",
                                           Environment());
  EXPECT_NE(icons.find("Icon (32 x 32)"), std::string::npos);
  EXPECT_NE(icons.find("Icon (16 x 16)"), std::string::npos);
  // GTK's order: the affirmative button at the right end, after Cancel.
  std::vector<std::string> buttons;
  for (const ShownControl& control : driver().Dump()) {
    if (control.role == "push button") buttons.push_back(control.name);
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"Отмена", "OK"}));
  // A change that Cancel must not keep.
  ASSERT_TRUE(driver().Do({"click", kStretch}));
  ASSERT_TRUE(driver().Do({"click", "Отмена"}));
  EXPECT_EQ(ExitCode(), 2);
  EXPECT_FALSE(StoredValueExists(u"collection"));
  EXPECT_FALSE(StoredValueExists(u"stretch"));
}

TEST_F(SettingsDialogTest, StoredDelayAboveTheRangeShowsThirtyAndTheLabelFollowsTheSlider) {
  SaverSettings stored;
  stored.delay = 45;
  Store(stored);
  StartDialog({"/c"});
  EXPECT_EQ(Control("slider", "").content, "30");
  EXPECT_TRUE(Control("label", DelayLabel(30)).Has("showing"));
  ASSERT_TRUE(driver().Do({"focus", "@slider"}));
  // One second a step, nine a page, never outside 3..30.
  const struct {
    const char* key;
    int delay;
  } moves[] = {{"Left", 29}, {"Page_Up", 20}, {"Page_Up", 11}, {"Page_Up", 3}, {"Left", 3}, {"Page_Down", 12}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.key);
    ASSERT_TRUE(driver().Do({"key", move.key}));
    EXPECT_EQ(Control("slider", "").content, std::to_string(move.delay));
    EXPECT_TRUE(Control("label", DelayLabel(move.delay)).Has("showing"));
  }
  ASSERT_TRUE(driver().Do({"key", "Escape"}));
  EXPECT_EQ(ExitCode(), 2);
  EXPECT_EQ(StoredNumber(u"delay"), 45u);
}

TEST_F(SettingsDialogTest, UnknownLoginIsRefusedUntilAnotherFeedIsChosen) {
  StartPhotoService();
  StartDialog();
  ASSERT_TRUE(driver().Do({"click", kUserRadio}));
  ShownControl login = Control("text", "");
  EXPECT_TRUE(login.Has("enabled"));
  EXPECT_TRUE(login.Has("focused"));
  ASSERT_TRUE(driver().Do({"type", "nobody.here"}));
  ASSERT_TRUE(driver().Do({"key", "Return"}));

  ASSERT_TRUE(driver().Do({"wait", kMessageCaption}));
  std::vector<ShownControl> shown = driver().Dump();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](auto& c) { return c.name == kMessageText; }));
  EXPECT_TRUE(ServiceGot("/export/scr-photos.xml?author=nobody.here"));
  EXPECT_FALSE(StoredValueExists(u"login"));
  ASSERT_TRUE(driver().Do({"key", "Return"}));  // the message box's OK
  ASSERT_TRUE(driver().Do({"wait", kMessageCaption, "gone"}));
  EXPECT_TRUE(Control("text", "").Has("focused"));
  EXPECT_EQ(Control("text", "").content, "nobody.here");

  // The refused login stays in the dialog's settings and is saved with the popular feed.
  ASSERT_TRUE(driver().Do({"click", kTopRadio}));
  EXPECT_FALSE(Control("text", "").Has("enabled"));
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  EXPECT_EQ(ExitCode(), 1);
  SaverSettings saved = Stored();
  EXPECT_EQ(saved.collection, CollectionKind::top);
  EXPECT_EQ(saved.login, u"nobody.here");
  EXPECT_TRUE(ServiceGot("/export/slideshow-best50.xml"));
}

TEST_F(SettingsDialogTest, WithoutNetworkTheUserFeedIsRefusedAndThePopularFeedSaved) {
  StartDialog();  // the export host is a closed port
  ASSERT_TRUE(driver().Do({"click", kUserRadio}));
  ASSERT_TRUE(driver().Do({"type", "anna.k"}));
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  ASSERT_TRUE(driver().Do({"wait", kMessageCaption}));
  // The login is not judged by a service that could not be reached.
  std::vector<ShownControl> shown = driver().Dump();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](auto& c) { return c.name == kUnreachableText; }));
  EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), [](auto& c) { return c.name == kMessageText; }));
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  ASSERT_TRUE(driver().Do({"wait", kMessageCaption, "gone"}));

  ASSERT_TRUE(driver().Do({"click", kTopRadio}));
  ASSERT_TRUE(driver().Do({"focus", "@slider"}));
  ASSERT_TRUE(driver().Do({"key", "Right"}));
  ASSERT_TRUE(driver().Do({"click", "OK"}));
  EXPECT_EQ(ExitCode(), 1);
  SaverSettings saved = Stored();
  EXPECT_EQ(saved.collection, CollectionKind::top);
  EXPECT_EQ(saved.delay, 9);
}

TEST_F(SettingsDialogTest, UncheckedAutodownloadStillFetchesDuringTheCheckAndSavesZero) {
  StartPhotoService();
  StartDialog();
  ASSERT_TRUE(driver().Do({"click", kAutodownload}));
  EXPECT_FALSE(Control("check box", kAutodownload).Has("checked"));
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_TRUE(ServiceGot("/export/slideshow-best50.xml"));
  EXPECT_EQ(StoredNumber(u"autodownload"), 0u);
  EXPECT_FALSE(Stored().autodownload);
  // The check created the data folder and stored the fetched list for the slideshow.
  EXPECT_TRUE(std::filesystem::exists(temp_ / "data/Tarvik/ScreenSaver/images/current.xml"));
}

// The display options open unchecked and are stored as clicked, only when on.
TEST_F(SettingsDialogTest, DisplayOptionsOpenOffAndAreSavedAsClicked) {
  SaverSettings stored;
  stored.caption = true;
  Store(stored);
  StartPhotoService();
  StartDialog();
  EXPECT_FALSE(Control("check box", kPerMonitor).Has("checked"));
  EXPECT_FALSE(Control("check box", kSoftBackground).Has("checked"));
  EXPECT_TRUE(Control("check box", kCaption).Has("checked"));
  ASSERT_TRUE(driver().Do({"click", kPerMonitor}));
  ASSERT_TRUE(driver().Do({"click", kSoftBackground}));
  ASSERT_TRUE(driver().Do({"click", kCaption}));
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_EQ(StoredNumber(u"permonitor"), 1u);
  EXPECT_EQ(StoredNumber(u"softbackground"), 1u);
  EXPECT_FALSE(StoredValueExists(u"caption"));
  const SaverSettings saved = Stored();
  EXPECT_TRUE(saved.permonitor && saved.softbackground && !saved.caption);
}

// A stored user feed, a login typed over it, then OK: which login is saved.
TEST_F(SettingsDialogTest, TypedLoginIsTakenOnlyForTheUserFeedAndOnlyWhenItIsAnotherLogin) {
  struct Row {
    const char* typed;
    bool choosePopular;
    CollectionKind savedKind;
    const char* checkedPath;
  };
  const Row rows[] = {
      {"someone.else", true, CollectionKind::top, "/export/slideshow-best50.xml"},
      {"ANNA.K", false, CollectionKind::user, "/export/scr-photos.xml?author=anna.k"},
  };
  StartPhotoService();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    SaverSettings stored;
    stored.collection = CollectionKind::user;
    stored.login = u"anna.k";
    Store(stored);
    StartDialog();
    EXPECT_TRUE(Control("radio button", kUserRadio).Has("checked"));
    EXPECT_EQ(Control("text", "").content, "anna.k");
    ASSERT_TRUE(driver().Do({"focus", "@text"}));
    ASSERT_TRUE(driver().Do({"key", "ctrl+a"}));
    ASSERT_TRUE(driver().Do({"type", row.typed}));
    if (row.choosePopular) {
      ASSERT_TRUE(driver().Do({"click", kTopRadio}));
    }
    service_->ClearRequests();
    ASSERT_TRUE(driver().Do({"click", "OK"}));
    EXPECT_EQ(ExitCode(), 1);
    EXPECT_TRUE(ServiceGot(row.checkedPath));
    SaverSettings saved = Stored();
    EXPECT_EQ(saved.collection, row.savedKind);
    EXPECT_EQ(saved.login, u"anna.k");
  }
}

TEST_F(SettingsDialogTest, DialogIsDisabledUnderTheWaitCursorDuringTheCheckAndFocusedAfter) {
  HeldServer server;
  exportHost_ = "127.0.0.1:" + std::to_string(server.port());
  SaverSettings stored;
  stored.collection = CollectionKind::user;
  stored.login = u"anna.k";
  Store(stored);
  StartDialog();
  ASSERT_TRUE(driver().Do({"point", "@slider"}));
  const unsigned long arrow = test_support::ShownCursor();
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  ASSERT_TRUE(driver().Do({"wait-text", kPleaseWait}));
  EXPECT_FALSE(Control("dialog", kDialogTitle).Has("sensitive"));
  // A spinner beside the text, turning while the check runs.
  const std::vector<ShownControl> shown = driver().Dump();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](auto& c) { return c.role == "animation"; }));
  EXPECT_TRUE(CursorBecomes(arrow, false));  // the wait cursor
  // Input meant for the dialog while it waits goes nowhere.
  ASSERT_TRUE(driver().Do({"click", "Отмена"}));
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  EXPECT_TRUE(driver().Find("label", kPleaseWait).has_value());

  ASSERT_TRUE(server.Refuse());
  ASSERT_TRUE(driver().Do({"wait", kMessageCaption}));
  EXPECT_TRUE(CursorBecomes(arrow));
  EXPECT_FALSE(driver().Find("label", kPleaseWait).has_value());
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  ASSERT_TRUE(driver().Do({"wait", kMessageCaption, "gone"}));
  EXPECT_FALSE(programs_.back()->Wait(std::chrono::milliseconds(300)).has_value());
  ShownControl dialog = Control("dialog", kDialogTitle);
  EXPECT_TRUE(dialog.Has("sensitive"));
  EXPECT_TRUE(dialog.Has("active"));
  EXPECT_TRUE(Control("text", "").Has("focused"));
  ASSERT_TRUE(driver().Do({"key", "Escape"}));
  EXPECT_EQ(ExitCode(), 2);
}

// A check against a feed that trickles in, cancelled from the please-wait window:
// the dialog is back as it was, nothing is saved, and it can still be used.
TEST_F(SettingsDialogTest, EscapeOrTheCloseBoxOfThePleaseWaitWindowCancelsTheCheck) {
  StartPhotoService("/fault/slow-1");
  SaverSettings stored;
  stored.collection = CollectionKind::user;
  stored.login = u"anna.k";
  Store(stored);
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Escape");
    StartDialog();
    const std::string dialogWindow = WindowsOf(programs_.back()->pid(), Environment()).window;
    ASSERT_TRUE(driver().Do({"focus", "@text"}));
    ASSERT_TRUE(driver().Do({"key", "ctrl+a"}));
    ASSERT_TRUE(driver().Do({"type", "boris"}));
    ASSERT_TRUE(driver().Do({"key", "Return"}));
    ASSERT_TRUE(driver().Do({"wait-text", kPleaseWait}));
    for (int i = 0; i < 100 && !ServiceGot("/fault/slow-1/export/scr-photos.xml?author=boris"); ++i) usleep(50000);
    ASSERT_TRUE(ServiceGot("/fault/slow-1/export/scr-photos.xml?author=boris"));
    if (closeBox) {
      std::string pleaseWait;
      for (const std::string& window : ShownWindowsOf(programs_.back()->pid(), Environment())) {
        if (window != dialogWindow) pleaseWait = window;
      }
      ASSERT_FALSE(pleaseWait.empty());
      ASSERT_TRUE(test_support::RequestClose(std::stoul(pleaseWait)));
    } else {
      ASSERT_TRUE(driver().Do({"key", "Escape"}));
    }
    ASSERT_TRUE(driver().Do({"wait-text", kPleaseWait, "gone"}));
    ShownControl dialog = Control("dialog", kDialogTitle);
    EXPECT_TRUE(dialog.Has("sensitive"));
    EXPECT_TRUE(dialog.Has("active"));
    EXPECT_TRUE(driver().Do({"wait", kMessageCaption, "gone"})) << "no message";
    EXPECT_EQ(Control("text", "").content, "boris");
    EXPECT_TRUE(Control("radio button", kUserRadio).Has("checked"));
    EXPECT_EQ(Stored().login, u"anna.k");
    EXPECT_FALSE(std::filesystem::exists(temp_ / "data/Tarvik/ScreenSaver/images/current.xml"));
    // Still a working dialog: Escape now cancels it.
    ASSERT_TRUE(driver().Do({"key", "Escape"}));
    EXPECT_EQ(ExitCode(), 2);
    EXPECT_EQ(Stored().login, u"anna.k");
  }
}

// A feed that trickles in faster than any stall rule notices but would take far
// longer than the check may: the check ends at its time limit as a failed
// download, which refuses the user's feed.
TEST_F(SettingsDialogTest, ACheckThatOutlastsItsTimeLimitEndsAsAFailedDownload) {
  constexpr int kBytesPerSecond = 1500;
  std::string feed = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<user>\n";
  while (feed.size() < static_cast<std::size_t>(kBytesPerSecond) * 50) {
    feed += "  <image url=\"http://127.0.0.1:9/photos/" + std::to_string(feed.size()) +
            "_M.jpg\" login=\"anna.k\" id=\"1\" adult=\"0\"/>\n";
  }
  feed += "</user>\n";
  std::filesystem::create_directories(temp_ / "photos");
  test_support::WriteFile(temp_ / "photos" / "feed.xml", feed);
  StartPhotoService();
  // The fragment hides the feed path that follows the host.
  exportHost_ += "/fault/slow-" + std::to_string(kBytesPerSecond) + "/photos/feed.xml#";
  SaverSettings stored;
  stored.collection = CollectionKind::user;
  stored.login = u"anna.k";
  stored.delay = 12;
  Store(stored);
  StartDialog();
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver().Do({"wait-text", kPleaseWait}));
  // The driver waits 20 s a time.
  bool refused = false;
  for (int i = 0; i < 3 && !refused; ++i) refused = driver().Do({"wait", kMessageCaption});
  const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  ASSERT_TRUE(refused);
  std::cout << "the check ended after " << waited << " s\n";
  EXPECT_LT(waited, 50.0) << "the feed itself would take 50 s";
  EXPECT_FALSE(driver().Find("label", kPleaseWait).has_value());
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  ASSERT_TRUE(driver().Do({"wait", kMessageCaption, "gone"}));
  ASSERT_TRUE(driver().Do({"key", "Escape"}));
  EXPECT_EQ(ExitCode(), 2);
  EXPECT_EQ(Stored().delay, 12);
}

TEST_F(SettingsDialogTest, OwnerWindowComesFromTheCommandLineAndTheCloseBoxIsCancel) {
  ChildProcess& owner = StartDialog();
  DialogWindowIds first = WindowsOf(owner.pid(), Environment());
  ASSERT_FALSE(first.window.empty());
  EXPECT_EQ(first.transientFor, "");

  struct Row {
    std::string argument;
    std::string expectedOwner;
  };
  const Row rows[] = {
      {"/c:" + first.window, first.window},
      {"/C:" + first.window + "junk", first.window},
      {"/c:4000000000", ""},  // no such window: no owner
      {"/c", ""},
      {"/config", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    ChildProcess& owned = StartDialog({row.argument});
    EXPECT_EQ(WindowsOf(owned.pid(), Environment()).transientFor, row.expectedOwner);
    ASSERT_TRUE(driver().Do({"key", "Escape"}));
    EXPECT_EQ(ExitCode(), 2);
  }
  // The close box of the owner is Cancel too.
  ASSERT_TRUE(test_support::RequestClose(std::stoul(first.window)));
  EXPECT_EQ(owner.Wait(kCloseTimeout), 2);
}

}  // namespace

// The dialog's texts in the user's language, from LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG in gettext's order: Russian for a Russian-speaking user, English for
// everyone else, whether or not the locale is installed.
TEST_F(SettingsDialogTest, TextsAreInTheUsersLanguage) {
  const std::vector<std::string> russian{kTopRadio,
                                         kUserRadio,
                                         kStretch,
                                         kAutodownload,
                                         kProxy,
                                         "Каждому монитору своя фотография",
                                         "Мягкий фон вместо чёрных полос",
                                         "Показывать автора и дату съёмки",
                                         DelayLabel(8),
                                         "Показывать фотографии",
                                         "Фотосервис",
                                         "Папки",
                                         "Лента",
                                         "Отмена",
                                         "OK"};
  const std::vector<std::string> english{"Popular photos (today)",
                                         "Photos from the albums of the user",
                                         "Stretch photos to fill the screen",
                                         "Download new photos automatically",
                                         "Detect proxy settings",
                                         "A photo of its own on each monitor",
                                         "Soft background instead of black bars",
                                         "Show the author and the date taken",
                                         "Show each photo for 8 s",
                                         "Show photos from",
                                         "Photo service",
                                         "Folders",
                                         "Feed",
                                         "Cancel",
                                         "OK"};
  const std::string englishTitle = "\"Tarvik.Lumetta\" screensaver settings";
  const struct {
    std::map<std::string, std::string> variables;
    bool russian;
  } rows[] = {
      {{{"LANG", "ru_RU.UTF-8"}}, true},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LANG", "de_DE.UTF-8"}}, false},  // no catalogue: English
      {{}, false},                          // nothing set: English
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de:ru"}}, true},
      {{{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, false},
      {{{"LANG", "ru_RU.KOI8-R"}, {"LC_ALL", "ru_RU.UTF-8@euro"}}, true},
      {{{"LANG", "C"}, {"LANGUAGE", "ru"}}, false},  // the C locale ignores LANGUAGE
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& [name, value] : row.variables) shown += name + "=" + value + " ";
    SCOPED_TRACE(shown);
    locale_ = {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}};
    for (const auto& [name, value] : row.variables) locale_[name] = value;
    StartDialogTitled(row.russian ? kDialogTitle : englishTitle);
    std::vector<std::string> names;
    for (const ShownControl& control : driver().Dump()) names.push_back(control.name);
    for (const std::string& text : row.russian ? russian : english) {
      EXPECT_NE(std::find(names.begin(), names.end(), text), names.end()) << text;
    }
    ASSERT_TRUE(driver().Do({"key", "Escape"}));
    EXPECT_EQ(ExitCode(), 2);
  }
}

// SIGTERM ends the dialog as Cancel does: exit code 2, nothing saved.
TEST_F(SettingsDialogTest, TerminationRequestEndsTheDialogAsCancel) {
  ChildProcess& program = StartDialog();
  ASSERT_TRUE(driver().Do({"click", kStretch}));
  ASSERT_TRUE(driver().Do({"click", kUserRadio}));
  kill(program.pid(), SIGTERM);
  EXPECT_EQ(ExitCode(), 2);
  EXPECT_FALSE(StoredValueExists(u"stretch"));
  EXPECT_FALSE(StoredValueExists(u"collection"));
}

// The other sources: each shows its own fields in place of the photo service's,
// and OK checks the chosen one inside the please-wait window and says what is wrong.
constexpr char kFoldersRadio[] = "Папки";
constexpr char kImmichRadio[] = "Immich";
constexpr char kFeedRadio[] = "Лента";
constexpr char kFolderFrame[] = "Папки с фотографиями";
constexpr char kServerLabel[] = "Адрес сервера:";
constexpr char kShareLabel[] = "или общая ссылка:";
constexpr char kFeedLabel[] = "Адрес ленты (RSS или Atom):";

bool Shows(const std::vector<ShownControl>& shown, const std::string& name) {
  return std::any_of(shown.begin(), shown.end(),
                     [&](const ShownControl& c) { return c.name == name && c.Has("showing"); });
}

// The message box of a refused source: its text shown, dismissed with Enter, the dialog still there.
void ExpectMessage(DialogDriver& driver, const std::string& text) {
  ASSERT_TRUE(driver.Do({"wait", kMessageCaption}));
  EXPECT_TRUE(Shows(driver.Dump(), text)) << text;
  ASSERT_TRUE(driver.Do({"key", "Return"}));
  ASSERT_TRUE(driver.Do({"wait", kMessageCaption, "gone"}));
  ASSERT_TRUE(driver.Do({"wait", kDialogTitle}));
}

// Replaces the text of the edit box named by `label` with `text`.
void TypeInto(DialogDriver& driver, const std::string& label, const std::string& text) {
  ASSERT_TRUE(driver.Do({"focus", "~" + label}));
  ASSERT_TRUE(driver.Do({"key", "ctrl+a", "BackSpace"}));
  if (!text.empty()) {
    ASSERT_TRUE(driver.Do({"type", text}));
  }
}

TEST_F(SettingsDialogTest, EachSourceShowsItsOwnFieldsInThePlaceOfThePhotoServices) {
  StartDialog();
  EXPECT_TRUE(Control("radio button", "Фотосервис").Has("checked"));
  const struct {
    const char* radio;
    const char* field;  // a text only that source's pane shows
  } panes[] = {{kFoldersRadio, "Добавить…"}, {kImmichRadio, kServerLabel}, {kFeedRadio, kFeedLabel},
               {"Фотосервис", kTopRadio}};
  const char* all[] = {"Добавить…", kServerLabel, kFeedLabel, kTopRadio};
  for (const auto& pane : panes) {
    ASSERT_TRUE(driver().Do({"click", pane.radio}));
    ASSERT_TRUE(driver().Do({"wait-text", pane.field}));
    const std::vector<ShownControl> shown = driver().Dump();
    for (const char* field : all) {
      EXPECT_EQ(Shows(shown, field), field == pane.field) << pane.radio << ": " << field;
    }
    EXPECT_TRUE(Shows(shown, kStretch)) << pane.radio;
  }
  // The photo service's controls behave as before once it is chosen again.
  ASSERT_TRUE(driver().Do({"click", kUserRadio}));
  EXPECT_TRUE(Control("text", "").Has("enabled"));
  ASSERT_TRUE(driver().Do({"key", "Escape"}));
  EXPECT_EQ(ExitCode(), 2);
  EXPECT_FALSE(StoredValueExists(u"source"));
}

TEST_F(SettingsDialogTest, FoldersOfferThePicturesFolderAndOkNeedsOneWithPhotos) {
  // The user's Pictures folder as the desktop names it, without photos; another with two.
  const std::filesystem::path pictures = temp_ / "Bilder";
  const std::filesystem::path holiday = temp_ / "holiday";
  std::filesystem::create_directories(pictures);
  std::filesystem::create_directories(temp_ / "config");
  test_support::WriteTestPhotoFolder(holiday, 2);
  {
    std::ofstream dirs(temp_ / "config" / "user-dirs.dirs");
    dirs << "XDG_PICTURES_DIR=\"" << pictures.string() << "\"\n";
  }
  const auto before = std::filesystem::last_write_time(holiday / "1_XL.jpg");
  const auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(holiday), std::filesystem::directory_iterator());
  };
  const auto entriesBefore = entries();
  StartDialog();
  ASSERT_TRUE(driver().Do({"click", kFoldersRadio}));
  EXPECT_TRUE(Control("table cell", pictures.string()).Has("showing"));
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  ExpectMessage(driver(), "В выбранных папках нет фотографий.");
  EXPECT_FALSE(StoredValueExists(u"source"));

  // Removed, the list is empty and OK asks for a folder.
  ASSERT_TRUE(driver().Do({"click", pictures.string()}));
  ASSERT_TRUE(driver().Do({"click", "Убрать"}));
  ASSERT_TRUE(driver().Do({"wait-text", pictures.string(), "gone"}));
  ASSERT_TRUE(driver().Do({"click", "OK"}));
  ExpectMessage(driver(), "Добавьте хотя бы одну папку с фотографиями.");

  // Added through the desktop's folder chooser, typed as a user would.
  ASSERT_TRUE(driver().Do({"click", "Добавить…"}));
  ASSERT_TRUE(driver().Do({"wait", "Папка с фотографиями"}));
  ASSERT_TRUE(driver().Do({"key", "ctrl+l"}));
  ASSERT_TRUE(driver().Do({"type", holiday.string() + "/"}));
  ASSERT_TRUE(driver().Do({"click", "Выбрать"}));
  ASSERT_TRUE(driver().Do({"wait", "Папка с фотографиями", "gone"}));
  ASSERT_TRUE(driver().Do({"wait-text", holiday.string()}));
  ASSERT_TRUE(driver().Do({"click", "OK"}));
  EXPECT_EQ(ExitCode(), 1);
  SaverSettings saved = Stored();
  EXPECT_EQ(saved.source, SourceKind::folders);
  EXPECT_EQ(saved.folders, std::vector<std::u16string>{platform::Utf8ToWide(holiday.string())});
  // Read where they are: nothing written beside them.
  EXPECT_EQ(std::filesystem::last_write_time(holiday / "1_XL.jpg"), before);
  EXPECT_EQ(entries(), entriesBefore);
}

// The fake Immich server of tools/ on 127.0.0.1, with the key "k3y".
class FakeImmichProcess {
 public:
  FakeImmichProcess()
      : process_({"python3", FAKE_IMMICH, "--version", "3.2.2", "--key", "k3y", "--assets", "3", "--exit-with-stdin"},
                 {.environment = {}, .stdinPipe = true, .dieWithParent = false}) {
    std::string line;
    if (process_.ReadLine(line, std::chrono::seconds(10)) == test_support::LineResult::kLine &&
        line.starts_with("PORT ")) {
      port_ = std::stoi(line.substr(5));
    }
  }
  std::string Server() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  test_support::SpawnedProcess process_;
  int port_ = 0;
};

TEST_F(SettingsDialogTest, ImmichRefusalsAreNamedAndTheChosenAlbumIsSaved) {
  FakeImmichProcess immich;
  StartDialog();
  ASSERT_TRUE(driver().Do({"click", kImmichRadio}));
  // No Secret Service runs on the test's own bus: the key's line says where the key goes.
  EXPECT_TRUE(driver().Do({"wait-text", "Хранилище паролей недоступно: ключ хранится в файле, доступном только вам."}));
  ASSERT_TRUE(driver().Do({"click", "OK"}));
  ExpectMessage(driver(), "Введите адрес сервера Immich, начинающийся с http:// или https://, и ключ API либо "
                          "общую ссылку.");
  TypeInto(driver(), kServerLabel, "http://127.0.0.1:" + std::to_string(ClosedPort()));
  ASSERT_TRUE(driver().Do({"focus", "@password text"}));
  ASSERT_TRUE(driver().Do({"type", "k3y"}));
  ASSERT_TRUE(driver().Do({"click", "Загрузить список"}));
  ExpectMessage(driver(), "Сервер не ответил. Проверьте адрес и подключение к сети.");

  // A shared link has its one album: there is no list to choose from.
  TypeInto(driver(), kShareLabel, immich.Server() + "/share/SHARE");
  ASSERT_TRUE(driver().Do({"click", "Загрузить список"}));
  ExpectMessage(driver(), "Общая ссылка показывает свой альбом: выбирать альбомы не нужно.");
  TypeInto(driver(), kShareLabel, "");

  TypeInto(driver(), kServerLabel, immich.Server());
  const struct {
    const char* key;
    const char* message;  // empty: the albums are listed
  } keys[] = {
      {"wrong", "Сервер Immich не принял ключ API или общую ссылку."},
      {"no-permission", "У ключа API нет нужного разрешения: asset.read"},
      {"k3y", ""},
  };
  for (const auto& row : keys) {
    ASSERT_TRUE(driver().Do({"focus", "@password text"}));
    ASSERT_TRUE(driver().Do({"key", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(driver().Do({"type", row.key}));
    ASSERT_TRUE(driver().Do({"click", "Загрузить список"}));
    if (*row.message != 0) {
      ExpectMessage(driver(), row.message);
    }
  }
  ASSERT_TRUE(driver().Do({"wait-text", "Harbour (5)"}));
  // An album gone by the time OK checks it is named; the other one is saved (a
  // click selects its line alone).
  ASSERT_TRUE(driver().Do({"click", "Gone (1)"}));
  ASSERT_TRUE(driver().Do({"click", "OK"}));
  ExpectMessage(driver(), "Выбранного альбома больше нет на сервере Immich.");
  ASSERT_TRUE(driver().Do({"click", "Harbour (5)"}));
  ASSERT_TRUE(driver().Do({"click", "OK"}));
  EXPECT_EQ(ExitCode(), 1);
  SaverSettings saved = Stored();
  EXPECT_EQ(saved.source, SourceKind::immich);
  EXPECT_EQ(saved.immichServer, platform::Utf8ToWide(immich.Server()));
  EXPECT_EQ(saved.immichAlbums, std::vector<std::u16string>{u"a1"});
  EXPECT_TRUE(saved.immichShare.empty());
  EXPECT_EQ(LoadImmichKey().value, "k3y");
}

TEST_F(SettingsDialogTest, AFeedAddressIsCheckedForPhotosBeforeItIsSaved) {
  StartPhotoService();
  const std::string base = "http://127.0.0.1:" + std::to_string(service_->port()) + "/photos/";
  {
    std::ofstream feed(temp_ / "photos" / "feed.xml");
    feed << "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title>";
    for (int i = 1; i <= 3; ++i) {
      feed << "<item><title>p" << i << "</title><enclosure url=\"" << base << i
           << "_XL.jpg\" type=\"image/jpeg\"/></item>";
    }
    feed << "</channel></rss>";
    std::ofstream words(temp_ / "photos" / "words.xml");
    words << "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><item><title>no image</title></item>"
             "</channel></rss>";
  }
  StartDialog();
  ASSERT_TRUE(driver().Do({"click", kFeedRadio}));
  const struct {
    std::string url;
    const char* message;
  } refused[] = {
      {"ftp://127.0.0.1/feed.xml", "Введите адрес ленты, начинающийся с http:// или https://."},
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/feed.xml",
       "Сервер не ответил. Проверьте адрес и подключение к сети."},
      {"http://127.0.0.1:" + std::to_string(service_->port()) + "/fault/status-503/photos/feed.xml",
       "Сервер не ответил. Проверьте адрес и подключение к сети."},
      {base + "missing.xml", "По этому адресу нет ленты с фотографиями."},
      {base + "words.xml", "По этому адресу нет ленты с фотографиями."},
      {base + "1_XL.jpg", "По этому адресу нет ленты с фотографиями."},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.url);
    TypeInto(driver(), kFeedLabel, row.url);
    ASSERT_TRUE(driver().Do({"key", "Return"}));
    ExpectMessage(driver(), row.message);
    EXPECT_FALSE(StoredValueExists(u"source"));
  }
  TypeInto(driver(), kFeedLabel, base + "feed.xml");
  ASSERT_TRUE(driver().Do({"key", "Return"}));
  EXPECT_EQ(ExitCode(), 1);
  SaverSettings saved = Stored();
  EXPECT_EQ(saved.source, SourceKind::feed);
  EXPECT_EQ(saved.feedUrl, platform::Utf8ToWide(base + "feed.xml"));
  EXPECT_TRUE(ServiceGot("/photos/1_XL.jpg"));
}
