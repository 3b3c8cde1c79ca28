// The user's secret store: on Linux a real Secret Service (gnome-keyring-daemon on
// the test bus), on Windows DPAPI-protected bytes in the (redirected) per-user
// registry; and the Immich key's way through the settings on top of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "platform/secret_store.h"
#include "settings/registry.h"
#include "settings/saver_settings.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "support/registry_redirection.h"
#else
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "support/fake_updater.h"
#include "support/scoped_variable.h"
#include "support/service_skip.h"
#endif

namespace {

using platform::SecretStatus;

std::string StatusName(SecretStatus status) {
  switch (status) {
    case SecretStatus::ok: return "ok";
    case SecretStatus::notFound: return "notFound";
    case SecretStatus::unavailable: return "unavailable";
    case SecretStatus::failed: return "failed";
  }
  return "?";
}

// A name of this test process's own: the tests run beside each other and again on
// the same store, so none relies on what another left.
std::string UniqueName(const std::string& what) {
#ifdef _WIN32
  const unsigned long id = GetCurrentProcessId();
#else
  const unsigned long id = static_cast<unsigned long>(getpid());
#endif
  return "test-" + std::to_string(id) + "-" + what;
}

// The settings key's text value `name`, empty when missing.
std::string SettingsText(const char16_t* name) {
  try {
    registry::const_key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath);
    return platform::WideToUtf8(key[name].string_or(u""));
  } catch (const registry::error&) {
    return {};
  }
}

void WriteSettingsText(const char16_t* name, const std::string& text) {
  registry::key key;
  key.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
  key[name].write(platform::Utf8ToWide(text));
}

#ifndef _WIN32
struct ConnectionUnref {
  void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// A connection of its own to the bus at `address`, or to the session bus.
Connection Connect(const std::string& address = {}) {
  GError* error = nullptr;
  gchar* session = address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  g_clear_error(&error);
  if (address.empty() && session == nullptr) return nullptr;
  Connection bus(g_dbus_connection_new_for_address_sync(
      address.empty() ? session : address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_clear_error(&error);
  g_free(session);
  return bus;
}

// True when someone owns the Secret Service's name on `bus` (asked without starting anyone).
bool SecretServiceOwned(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  g_clear_error(&error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned != FALSE;
}

bool SecretServiceRuns() { return SecretServiceOwned(Connect().get()); }
#endif

class SecretStoreTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    redirection_.emplace(temp_.path());
#else
    if (!SecretServiceRuns()) {
      PHOTOSCR_SKIP_WITHOUT_SERVICE("no Secret Service owns org.freedesktop.secrets on the session bus");
    }
    registry_.emplace("PHOTOSCR_REGISTRY_HKCU", (temp_ / "registry.sqlite").string());
#endif
  }
  void TearDown() override {
    for (const std::string& name : names_) platform::ClearSecret(name);
  }

  std::string Name(const std::string& what) {
    names_.push_back(UniqueName(what));
    return names_.back();
  }

  test_support::TempDir temp_;
#ifdef _WIN32
  std::optional<test_support::RegistryRedirection> redirection_;
#else
  std::optional<test_support::ScopedVariable> registry_;
#endif
  std::vector<std::string> names_;
};

TEST_F(SecretStoreTest, StoredReplacedAndClearedByName) {
  const std::string name = Name("key");
  const std::string other = Name("other");
  EXPECT_EQ(StatusName(platform::LookupSecret(name).status), "notFound");
  EXPECT_EQ(StatusName(platform::ClearSecret(name)), "notFound");

  ASSERT_EQ(StatusName(platform::StoreSecret(name, "first-value")), "ok");
  ASSERT_EQ(StatusName(platform::StoreSecret(other, "other-value")), "ok");
  platform::SecretLookup found = platform::LookupSecret(name);
  EXPECT_EQ(StatusName(found.status), "ok");
  EXPECT_EQ(found.value, "first-value");

  ASSERT_EQ(StatusName(platform::StoreSecret(name, "second-value")), "ok");
  EXPECT_EQ(platform::LookupSecret(name).value, "second-value");
  EXPECT_EQ(platform::LookupSecret(other).value, "other-value");

  EXPECT_EQ(StatusName(platform::ClearSecret(name)), "ok");
  found = platform::LookupSecret(name);
  EXPECT_EQ(StatusName(found.status), "notFound");
  EXPECT_EQ(found.value, "");
  EXPECT_EQ(StatusName(platform::ClearSecret(name)), "notFound");
  EXPECT_EQ(platform::LookupSecret(other).value, "other-value");  // only the one named goes
}

// A secret is text: UTF-8 of any script is kept byte for byte; a 0 byte or bytes
// that are not UTF-8 are refused, and the value stored before stays.
TEST_F(SecretStoreTest, TextIsKeptExactlyAndOtherBytesAreRefused) {
  struct Case {
    const char* what;
    std::string value;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"ascii key", "Ab3$%^&*()_+-=[]{};':\",./<>?`~ \t", true},
      {"cyrillic and emoji", "ключ-\xF0\x9F\x94\x91-\xC3\xBC", true},
      {"empty", "", true},
      {"long", std::string(4096, 'k'), true},
      {"a 0 byte", std::string("abc\0def", 7), false},
      {"latin-1 byte", "caf\xE9", false},
      {"cut sequence", "\xD0", false},
  };
  const std::string name = Name("text");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(StatusName(platform::StoreSecret(name, "before")), "ok");
    EXPECT_EQ(StatusName(platform::StoreSecret(name, c.value)), c.kept ? "ok" : "failed");
    const platform::SecretLookup found = platform::LookupSecret(name);
    EXPECT_EQ(StatusName(found.status), "ok");
    EXPECT_EQ(found.value, c.kept ? c.value : "before");
  }
}

// The Immich key through the settings: in the secret store and nowhere else; a
// copy that an earlier save left in the settings store goes once the secret store
// takes the key; an empty key removes it from both.
TEST_F(SecretStoreTest, ImmichKeyLivesInTheSecretStoreAlone) {
  const std::string key = "immich-api-key-ключ-" + UniqueName("v");
  WriteSettingsText(u"immichkey", "an-older-copy");
  ASSERT_EQ(StatusName(SaveImmichKey(key)), "ok");
  EXPECT_EQ(SettingsText(u"immichkey"), "");
  EXPECT_EQ(platform::LookupSecret(platform::kImmichKeySecret).value, key);
  platform::SecretLookup loaded = LoadImmichKey();
  EXPECT_EQ(StatusName(loaded.status), "ok");
  EXPECT_EQ(loaded.value, key);

  // Load reads it for an Immich source with a key, not for a shared link.
  WriteSettingsText(u"immichserver", "https://photos.example");
  {
    registry::key settings;
    settings.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
    settings[u"source"].write(std::uint32_t{2});
  }
  EXPECT_EQ(SaverSettings().immichKey, key);
  WriteSettingsText(u"immichshare", "https://photos.example/share/abc");
  EXPECT_EQ(SaverSettings().immichKey, "");

  ASSERT_EQ(StatusName(SaveImmichKey("")), "ok");
  EXPECT_EQ(StatusName(platform::LookupSecret(platform::kImmichKeySecret).status), "notFound");
  EXPECT_EQ(StatusName(LoadImmichKey().status), "notFound");
  EXPECT_EQ(StatusName(SaveImmichKey("")), "ok");  // nothing left to remove
}

#ifdef _WIN32
// The registry holds bytes that only DPAPI opens: not the key in any form, and
// bytes that were changed or moved to another name do not open.
TEST_F(SecretStoreTest, TheRegistryHoldsOnlyProtectedBytes) {
  const std::string name = Name("dpapi");
  const std::string value = "plain-key-that-must-not-show";
  ASSERT_EQ(StatusName(platform::StoreSecret(name, value)), "ok");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Tarvik\\PhotoScreenSaver", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const std::wstring value_name(name.begin(), name.end());
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key, (value_name + L".dpapi").c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  std::vector<BYTE> bytes(size);
  ASSERT_EQ(RegQueryValueExW(key, (value_name + L".dpapi").c_str(), nullptr, &type, bytes.data(), &size),
            ERROR_SUCCESS);
  const std::string stored(bytes.begin(), bytes.end());
  EXPECT_EQ(stored.find(value), std::string::npos);
  const std::wstring wide_value(value.begin(), value.end());
  const std::string as_utf16(reinterpret_cast<const char*>(wide_value.data()), wide_value.size() * 2);
  EXPECT_EQ(stored.find(as_utf16), std::string::npos);

  // The same bytes under another name.
  const std::string moved = Name("moved");
  const std::wstring moved_name(moved.begin(), moved.end());
  ASSERT_EQ(RegSetValueExW(key, (moved_name + L".dpapi").c_str(), 0, REG_BINARY, bytes.data(), size), ERROR_SUCCESS);
  EXPECT_EQ(StatusName(platform::LookupSecret(moved).status), "failed");
  // Changed bytes: the encrypted text and its signature are at the end.
  bytes[bytes.size() - 8] ^= 0x5A;
  ASSERT_EQ(RegSetValueExW(key, (value_name + L".dpapi").c_str(), 0, REG_BINARY, bytes.data(), size), ERROR_SUCCESS);
  EXPECT_EQ(StatusName(platform::LookupSecret(name).status), "failed");
  RegCloseKey(key);
}
#else

// A process of its own running one call of tests/platform/secret_store_child.cpp
// with `environment`; its answer line.
std::string ChildAnswer(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  std::vector<std::string> argv{SECRET_STORE_CHILD};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  test_support::SpawnedProcess child(argv, {.environment = environment});
  std::string line;
  // Well beyond the store's own bound: a child that has not answered by then hangs.
  const auto waited = child.ReadLine(line, std::chrono::milliseconds(platform::kSecretStoreTimeoutMs * 3));
  EXPECT_EQ(waited, test_support::LineResult::kLine) << "no answer from the child for " << arguments[0];
  return line;
}

// A bus of its own that starts no service on demand.
class QuietBus {
 public:
  explicit QuietBus(const std::filesystem::path& dir) {
    const std::filesystem::path config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string()
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                             "--nopidfile", "--print-address=1"});
    address_ = daemon_->ReadLine();
  }
  const std::string& address() const { return address_; }

 private:
  std::optional<test_support::ChildProcess> daemon_;
  std::string address_;
};

// Owns the Secret Service's name on `address` and never answers a call.
const char kSilentService[] =
    "import sys, dbus\n"
    "bus = dbus.SessionBus()\n"
    "bus.request_name('org.freedesktop.secrets', dbus.bus.NAME_FLAG_DO_NOT_QUEUE)\n"
    "print('READY', flush=True)\n"
    "sys.stdin.read()\n";

// Where no secret store answers (no bus, nobody owning the name, an owner that
// never answers), every call says unavailable within the store's bound; the
// Immich key then goes to the settings store, readable by its user alone.
TEST(SecretStoreWithoutServiceTest, NoStoreAnswersAndTheKeyIsKeptInTheSettingsStore) {
  if (!test_support::SessionBusAvailable()) PHOTOSCR_SKIP_WITHOUT_SERVICE("dbus-daemon is not installed");
  test_support::TempDir temp;
  const QuietBus quiet(temp.path());
  ASSERT_FALSE(quiet.address().empty());
  const std::string name = UniqueName("absent");
  const std::vector<std::string> value{"PHOTOSCR_TEST_SECRET_VALUE=v"};

  // The session's usual configuration: the bus could start a service named in a
  // service file (gnome-keyring's, where it is installed), but is never asked to.
  const test_support::PrivateSessionBus usual;
  std::vector<std::pair<std::string, std::string>> buses = {
      {"no bus", "unix:path=" + (temp / "no-such-bus").string()},
      {"nobody owns the name", quiet.address()},
      {"nobody owns the name, a service file names a program", usual.address()},
  };
  for (const auto& [what, address] : buses) {
    SCOPED_TRACE(what);
    std::vector<std::string> environment = value;
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    EXPECT_EQ(ChildAnswer({"store", name}, environment), "unavailable\t");
    EXPECT_EQ(ChildAnswer({"lookup", name}, environment), "unavailable\t");
    EXPECT_EQ(ChildAnswer({"clear", name}, environment), "unavailable\t");
  }
  EXPECT_FALSE(SecretServiceOwned(Connect(usual.address()).get())) << "a Secret Service was started on demand";

  {
    SCOPED_TRACE("an owner that never answers");
    test_support::SpawnedProcess silent({"/usr/bin/python3", "-c", kSilentService},
                                        {.environment = {"DBUS_SESSION_BUS_ADDRESS=" + quiet.address()},
                                         .stdinPipe = true,
                                         .dieWithParent = true});
    std::string ready;
    ASSERT_EQ(silent.ReadLine(ready, std::chrono::seconds(10)), test_support::LineResult::kLine);
    ASSERT_EQ(ready, "READY");
    EXPECT_EQ(ChildAnswer({"lookup", name}, {"DBUS_SESSION_BUS_ADDRESS=" + quiet.address()}), "unavailable\t");
  }

  // The Immich key, with no store answering: kept in the settings store (0600).
  const std::string registry = (temp / "registry.sqlite").string();
  const std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + quiet.address(),
                                                "PHOTOSCR_REGISTRY_HKCU=" + registry,
                                                "PHOTOSCR_TEST_SECRET_VALUE=kept-key-ключ"};
  EXPECT_EQ(ChildAnswer({"save-immich"}, environment), "unavailable\t");
  EXPECT_EQ(ChildAnswer({"load-immich"}, environment), "ok\tkept-key-ключ");
  struct stat info {};
  ASSERT_EQ(stat(registry.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  {
    test_support::ScopedVariable store("PHOTOSCR_REGISTRY_HKCU", registry);
    EXPECT_EQ(SettingsText(u"immichkey"), "kept-key-ключ");
  }
  // An empty key removes the copy too.
  std::vector<std::string> clearing = environment;
  clearing.back() = "PHOTOSCR_TEST_SECRET_VALUE=";
  EXPECT_EQ(ChildAnswer({"save-immich"}, clearing), "ok\t");
  EXPECT_EQ(ChildAnswer({"load-immich"}, clearing), "unavailable\t");
}

// Owns the Secret Service's name and answers every call with an error.
const char kBrokenService[] =
    "import sys, dbus, dbus.mainloop.glib\n"
    "from gi.repository import GLib\n"
    "dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)\n"
    "bus = dbus.SessionBus()\n"
    "bus.request_name('org.freedesktop.secrets', dbus.bus.NAME_FLAG_DO_NOT_QUEUE)\n"
    "print('READY', flush=True)\n"
    "GLib.MainLoop().run()\n";

// A store that answers, but with an error, has failed: the Immich key is then not
// kept in the clear either.
TEST(SecretStoreWithoutServiceTest, AStoreAnsweringWithAnErrorFailsAndNothingIsKeptInTheClear) {
  if (!test_support::SessionBusAvailable()) PHOTOSCR_SKIP_WITHOUT_SERVICE("dbus-daemon is not installed");
  test_support::TempDir temp;
  const QuietBus quiet(temp.path());
  ASSERT_FALSE(quiet.address().empty());
  test_support::SpawnedProcess broken({"/usr/bin/python3", "-c", kBrokenService},
                                      {.environment = {"DBUS_SESSION_BUS_ADDRESS=" + quiet.address()},
                                       .dieWithParent = true});
  std::string ready;
  ASSERT_EQ(broken.ReadLine(ready, std::chrono::seconds(10)), test_support::LineResult::kLine);
  ASSERT_EQ(ready, "READY");
  const std::string registry = (temp / "registry.sqlite").string();
  const std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + quiet.address(),
                                                "PHOTOSCR_REGISTRY_HKCU=" + registry,
                                                "PHOTOSCR_TEST_SECRET_VALUE=refused-key"};
  const std::string name = UniqueName("broken");
  EXPECT_EQ(ChildAnswer({"store", name}, environment), "failed\t");
  EXPECT_EQ(ChildAnswer({"lookup", name}, environment), "failed\t");
  EXPECT_EQ(ChildAnswer({"clear", name}, environment), "failed\t");
  EXPECT_EQ(ChildAnswer({"save-immich"}, environment), "failed\t");
  test_support::ScopedVariable store("PHOTOSCR_REGISTRY_HKCU", registry);
  EXPECT_EQ(SettingsText(u"immichkey"), "");
}

// True once someone owns the Secret Service's name on the bus at `address`; waits
// up to 10 s for it.
bool SecretServiceComesUp(const std::string& address) {
  const Connection bus = Connect(address);
  for (int i = 0; i < 200; ++i) {
    if (SecretServiceOwned(bus.get())) return true;
    g_usleep(50 * 1000);
  }
  return false;
}

// Locks the login keyring of the Secret Service on the bus at `address`.
bool LockLoginKeyring(const std::string& address) {
  const Connection bus = Connect(address);
  if (!bus) return false;
  const char* collections[] = {"/org/freedesktop/secrets/collection/login", nullptr};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(^ao)", collections), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// A keyring that holds the secret but is locked, with no way to ask the user for
// its password (no prompter on the bus): the store does not answer, which is not
// the same as holding nothing.
TEST(SecretStoreWithoutServiceTest, ALockedKeyringIsUnavailableNotEmpty) {
  if (!test_support::SessionBusAvailable()) PHOTOSCR_SKIP_WITHOUT_SERVICE("dbus-daemon is not installed");
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) {
    PHOTOSCR_SKIP_WITHOUT_SERVICE("gnome-keyring-daemon is not installed");
  }
  test_support::TempDir temp;
  const QuietBus quiet(temp.path());
  ASSERT_FALSE(quiet.address().empty());
  const std::filesystem::path home = temp / "home";
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "runtime");
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  test_support::WriteFile(temp / "password", "locked-test-password");
  test_support::SpawnedProcess keyring(
      {"/bin/sh", "-c", "exec /usr/bin/gnome-keyring-daemon --unlock --components=secrets --foreground <\"$0\"",
       (temp / "password").string()},
      {.environment = {"DBUS_SESSION_BUS_ADDRESS=" + quiet.address(), "HOME=" + home.string(),
                       "XDG_DATA_HOME=" + (home / "data").string(),
                       "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DISPLAY="},
       .dieWithParent = true});
  ASSERT_TRUE(SecretServiceComesUp(quiet.address()));
  const std::string name = UniqueName("locked");
  const std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + quiet.address(),
                                                "PHOTOSCR_REGISTRY_HKCU=" + (temp / "registry.sqlite").string(),
                                                "PHOTOSCR_TEST_SECRET_VALUE=held-value"};
  ASSERT_EQ(ChildAnswer({"store", name}, environment), "ok\t");
  ASSERT_EQ(ChildAnswer({"lookup", name}, environment), "ok\theld-value");
  ASSERT_TRUE(LockLoginKeyring(quiet.address()));
  EXPECT_EQ(ChildAnswer({"lookup", name}, environment), "unavailable\t");
  EXPECT_EQ(ChildAnswer({"clear", name}, environment), "unavailable\t");
  EXPECT_EQ(ChildAnswer({"store", name}, environment), "unavailable\t");
  EXPECT_EQ(ChildAnswer({"lookup", UniqueName("never-stored")}, environment), "notFound\t");
}
#endif

}  // namespace
