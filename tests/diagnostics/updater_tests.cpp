// The updater calls against the fake updater on a private session bus, the
// failures they absorb, and uninstall mode as a user starts it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/app_log.h"
#include "diagnostics/environment.h"
#include "diagnostics/updater.h"
#include "platform/updater_bus.h"
#include "support/fake_updater.h"
#include "support/scoped_variable.h"
#include "support/service_skip.h"
#include "support/temp_dir.h"

namespace platform {
// Readable statuses in failure messages.
void PrintTo(UpdaterStatus status, std::ostream* out) {
  // The status value is the index here, so the names must stand in the order of the enumerators of
  // UpdaterStatus, and a new status needs its name added; a value past the last name would read
  // beyond the array.
  static const char* const names[] = {"kOk", "kNoBus", "kNotInstalled", "kTimedOut", "kCallFailed"};
  *out << names[static_cast<int>(status)];
}
}  // namespace platform

namespace {

using platform::UpdaterArgument;
using platform::UpdaterObject;
using platform::UpdaterStatus;
using test_support::FakeUpdater;
using test_support::PrivateSessionBus;
using test_support::ScopedVariable;
using test_support::TempDir;

// The JSON text the fake records for a string argument without quotes, backslashes or control characters.
std::string Json(const std::string& text) { return "\"" + text + "\""; }

// Every test gets its own bus, and its own folders for what filling
// TEnvironment writes (the user identifier and its marker).
class UpdaterTest : public ::testing::Test {
 protected:
  // The bus has to run before its address can go into the environment, and the variables have to
  // be set before a test body makes its first updater call or starts the program, which inherits
  // them.
  void SetUp() override {
    if (!test_support::SessionBusAvailable()) PHOTOSCR_SKIP_WITHOUT_SERVICE("dbus-daemon is not installed");
    bus_ = std::make_unique<PrivateSessionBus>();
    variables_.emplace_back(std::make_unique<ScopedVariable>("DBUS_SESSION_BUS_ADDRESS", bus_->address()));
    variables_.emplace_back(std::make_unique<ScopedVariable>("XDG_CONFIG_HOME", (dir_ / "config").string()));
    variables_.emplace_back(
        std::make_unique<ScopedVariable>("PHOTOSCR_REGISTRY_HKCU", (dir_ / "hkcu.sqlite").string()));
  }

  // The caller owns the fake, so it ends with the test body or loop round, before the fixture's
  // bus. Calls land in calls.json in the test's folder. The tests use three answers: "ok",
  // "error", and "never" for a call that gets no reply.
  std::unique_ptr<FakeUpdater> StartFake(std::string_view answer = "ok") {
    return std::make_unique<FakeUpdater>(bus_->address(), dir_ / "calls.json", answer);
  }

  // The program's own values, as the updater is told them.
  static const EnvironmentRecord& Program() { return TEnvironment::Instance().Record(); }

  // Members are destroyed in reverse order: the variables first, then the bus they point to, and
  // the folder last, since the fake's record and the registry file lie in it.
  TempDir dir_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::vector<std::unique_ptr<ScopedVariable>> variables_;
};

TEST_F(UpdaterTest, EachCallPassesItsArgumentsInOrder) {
  auto fake = StartFake();
  UpdaterRegisterApplication("http://update.test/photo/win/scr/version.rss");
  UpdaterPingStat("http://stat.test/status.xml", 18000);
  UpdaterUnregisterApplication();
  // The expected texts are built from the same record the updater calls draw on, so a change of
  // version or build kind needs no edit here.
  const EnvironmentRecord& program = Program();
  const auto& v = program.productVersion;
  const std::string name = Json(program.internalName);
  const std::vector<std::string> expected = {
      R"({"method": "RegisterApplication", "args": [)" + name +
          R"(, "winnt", "http://update.test/photo/win/scr/version.rss", "", )" + std::to_string(v[0]) + ", " +
          std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " + std::to_string(v[3]) + ", " +
          (program.isRelease ? "-1" : "0") + "]}",
      R"({"method": "PingStat", "args": [)" + name + R"(, "http://stat.test/status.xml", 18000]})",
      R"({"method": "UnregisterApplication", "args": [)" + name + "]}",
  };
  // Comparing the whole list also catches a missing, repeated or reordered call.
  EXPECT_EQ(fake->Calls(), expected);
}

TEST_F(UpdaterTest, TextsAndNumbersReachTheBusAsGiven) {
  auto fake = StartFake();
  // Several literals are split on purpose. The lowest number is written as -2147483647 - 1 because
  // 2147483648 does not fit an int before the minus applies. "a\xff" ends before "b" because a hex
  // escape would take the b as another digit. The text with a NUL is given its length, 8, or it
  // would stop at "cut" before reaching the code under test. Raw strings do not read escapes, so
  // UTF-8 bytes stand in ordinary literals between them.
  struct Case {
    std::string name;
    std::string address;
    std::int32_t number;
    const char* recorded;
  } cases[] = {
      {"plain", "http://stat.test/status.xml", -2147483647 - 1,
       R"({"method": "PingStat", "args": ["plain", "http://stat.test/status.xml", -2147483648]})"},
      {"", "", 2147483647, R"({"method": "PingStat", "args": ["", "", 2147483647]})"},
      {"\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe", "x", 0,
       R"({"method": "PingStat", "args": [")" "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe" R"(", "x", 0]})"},
      // A bad sequence becomes U+FFFD; a text ends at a NUL.
      {"a\xff" "b", std::string("cut\0here", 8), 1,
       R"({"method": "PingStat", "args": ["a)" "\xef\xbf\xbd" R"(b", "cut", 1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    UpdaterObject updater;
    ASSERT_EQ(updater.Create(), UpdaterStatus::kOk);
    const UpdaterArgument arguments[] = {c.name, c.address, c.number};
    ASSERT_EQ(updater.Invoke("PingStat", arguments), UpdaterStatus::kOk);
    // One fake serves all the cases and its record grows with each, so the newest entry is the one
    // to compare.
    const auto calls = fake->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.recorded);
  }
}

TEST_F(UpdaterTest, FailuresAreToldApartAndNeverWaitForever) {
  // The explicit types choose the kind each argument is sent as. In wrong_kinds the count is the
  // same but the last two kinds are swapped: a number where the address belongs and the text
  // "18000" where the number belongs.
  const std::vector<UpdaterArgument> ping = {std::string("name"), std::string("address"), std::int32_t{18000}};
  const std::vector<UpdaterArgument> wrong_kinds = {std::string("name"), std::int32_t{1}, std::string("18000")};
  // An unknown method, a name with spaces (not allowed in a D-Bus member name), wrong kinds and an
  // error reply all give kCallFailed. With "never", Create still succeeds, so the time limit is
  // met in Invoke.
  struct Case {
    const char* answer;  // nullptr: no updater on the bus
    const char* method;
    const std::vector<UpdaterArgument>& arguments;
    UpdaterStatus create;
    UpdaterStatus invoke;
  } cases[] = {
      {nullptr, "PingStat", ping, UpdaterStatus::kNotInstalled, UpdaterStatus::kCallFailed},
      {"ok", "PingStat", ping, UpdaterStatus::kOk, UpdaterStatus::kOk},
      {"ok", "PingStat", wrong_kinds, UpdaterStatus::kOk, UpdaterStatus::kCallFailed},
      {"ok", "NoSuchMethod", ping, UpdaterStatus::kOk, UpdaterStatus::kCallFailed},
      {"ok", "not a member name", ping, UpdaterStatus::kOk, UpdaterStatus::kCallFailed},
      {"error", "PingStat", ping, UpdaterStatus::kOk, UpdaterStatus::kCallFailed},
      {"never", "PingStat", ping, UpdaterStatus::kOk, UpdaterStatus::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer ? c.answer : "no updater") + " " + c.method);
    // Each case has its own fake, gone before the next round, so that the next one starts on a bus
    // without an updater. It is declared before the updater object and therefore outlives it.
    std::unique_ptr<FakeUpdater> fake = c.answer ? StartFake(c.answer) : nullptr;
    UpdaterObject updater;
    // This is an expectation and not an assertion because Invoke must also be tried on an object
    // whose Create failed: it has to return kCallFailed.
    EXPECT_EQ(updater.Create(), c.create);
    EXPECT_EQ(updater.Invoke(c.method, c.arguments), c.invoke);
  }
}

TEST_F(UpdaterTest, WithoutAReachableBusNothingIsStarted) {
  // A socket that accepts connections and never answers, like a hung bus.
  const std::string silent_path = (dir_ / "silent.socket").string();
  const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  // Zeroing the structure supplies the NUL that ends the path, since std::string::copy writes
  // none; the strict length check below keeps one byte free for it.
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  ASSERT_LT(silent_path.size(), sizeof where.sun_path);
  silent_path.copy(where.sun_path, silent_path.size());
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // Nothing ever calls accept. The kernel completes connections from the backlog by itself, so a
  // client connects and then waits for a reply: a timeout, and not the refusal that a missing
  // socket gives.
  ASSERT_EQ(listen(silent, 4), 0);

  struct Case {
    std::optional<std::string> address;
    UpdaterStatus create;
  } cases[] = {
      {"unix:path=" + (dir_ / "nobody.socket").string(), UpdaterStatus::kNoBus},
      {"unix:path=" + silent_path, UpdaterStatus::kTimedOut},
      {"not an address", UpdaterStatus::kNoBus},
      {"autolaunch:", UpdaterStatus::kNoBus},
      // No variable and no bus in the runtime folder: a bus would have to be started.
      {std::nullopt, UpdaterStatus::kNoBus},
  };
  // The runtime folder is the usual fallback for a session bus. Pointing it at the test's folder
  // keeps a bus of the logged-on user from being found in the case with no address.
  ScopedVariable runtime("XDG_RUNTIME_DIR", dir_.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.value_or("unset"));
    // This covers the fixture's address for one case; an empty optional stands for a variable that
    // is not set.
    ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
    UpdaterObject updater;
    EXPECT_EQ(updater.Create(), c.create);
    const UpdaterArgument arguments[] = {std::string("name")};
    EXPECT_EQ(updater.Invoke("UnregisterApplication", arguments), UpdaterStatus::kCallFailed);
  }
  // The silent socket must stay open through the loop, or its case would be refused instead of
  // timing out.
  close(silent);
}

TEST_F(UpdaterTest, AMissingOrFailingUpdaterLeavesNoLogLine) {
  // The log goes to the test's folder, where the last line looks for its file. The test also needs
  // Init alone to create no file.
  TAppLog::Instance()->Init(kLogFileName, platform::Utf8ToWide(dir_.path().string()), kLogMaxSize, kLogLevelMask);
  // The cast gives both list elements one type; nullptr and a string literal side by side would
  // not let the loop deduce one.
  for (const char* answer : {static_cast<const char*>(nullptr), "error"}) {
    SCOPED_TRACE(answer ? answer : "no updater");
    std::unique_ptr<FakeUpdater> fake = answer ? StartFake(answer) : nullptr;
    UpdaterRegisterApplication("http://update.test/photo/win/scr/version.rss");
    UpdaterPingStat("http://stat.test/status.xml", 18000);
    UpdaterUnregisterApplication();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ScreenSaver.log"));
}

TEST_F(UpdaterTest, PingWithoutAnUpdaterDoesNotFillTheEnvironment) {
  // Program() must not be called in this test: it fills the environment, and that is what leaves
  // the file checked below.
  UpdaterPingStat("http://stat.test/status.xml", 18000);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config" / "Tarvik" / "ui"));
}

// The exit code stays -1 if the shell could not be started or did not exit normally, so neither
// case can pass for success.
struct ProgramRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs the program with `args` in the test's environment.
ProgramRun RunProgram(const std::string& args) {
  // The arguments go through the shell unquoted, so a caller has to quote blanks and special
  // characters itself.
  const std::string command = std::string(PHOTOSCR_EXE) + " " + args + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  // Lines longer than 255 characters arrive in pieces and are joined again by appending.
  std::array<char, 256> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.output += buffer.data();
  // pclose waits for the end and returns a wait status, not the exit code: on Linux an exit with 1
  // comes back as 256, which WEXITSTATUS turns into 1.
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(UpdaterTest, UninstallUnregistersAndExitsZeroWhateverTheUpdaterDoes) {
  for (const char* answer : {"ok", "error", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(answer ? answer : "no updater");
    // The record of the round before has to go before the new fake starts, or its call could be
    // counted again.
    std::filesystem::remove(dir_ / "calls.json");
    std::unique_ptr<FakeUpdater> fake = answer ? StartFake(answer) : nullptr;
    const ProgramRun run = RunProgram("/UNINSTALL");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
    if (fake) {
      const auto calls = fake->Calls();
      // An assertion, because the next line reads the first entry.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_TRUE(calls[0].starts_with(R"({"method": "UnregisterApplication", "args": [)")) << calls[0];
    }
  }
  // Filling the environment on the way made the user identifier.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config" / "Tarvik" / "ui"));
}

}  // namespace
