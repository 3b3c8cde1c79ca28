// The data folder and the user's folders, from XDG variables, the home folder
// and "APPDATA".

#include "settings/data_folder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

class DataFolderTest : public StoreTest {};

TEST_F(DataFolderTest, FolderComesFromXdgThenHome) {
  struct Case {
    const char* label;
    std::optional<std::string> xdg_data_home;
    std::string expected_base;  // relative to the temporary folder
  } cases[] = {
      {"XDG_DATA_HOME", (dir_ / "xdg").string(), "xdg"},
      {"unset", std::nullopt, "home/.local/share"},
      {"empty", std::string(), "home/.local/share"},
      {"relative is ignored", std::string("relative/data"), "home/.local/share"},
  };
  // HOME and APPDATA stay set for all four cases, so each expected base shows that the home folder
  // wins over APPDATA when XDG_DATA_HOME gives nothing usable.
  env_.Set("HOME", (dir_ / "home").string());
  env_.Set("APPDATA", (dir_ / "appdata").string());
  for (const Case& c : cases) {
    env_.Set("XDG_DATA_HOME", c.xdg_data_home);
    const std::string expected = (dir_ / c.expected_base).string() + "/Tarvik/ScreenSaver/";
    EXPECT_EQ(platform::WideToUtf8(GetDataFolder(kDataSubPath)), expected) << c.label;
    EXPECT_TRUE(std::filesystem::is_directory(expected)) << c.label;
  }
  // Checked after the loop: since GetDataFolder creates what it returns, a folder here would mean
  // that APPDATA had been consulted in one of the cases.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "appdata"));
  // A relative XDG_DATA_HOME would resolve against the working directory, so that is where a stray
  // folder would appear.
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

// Runs `body` in a child process whose user has no passwd entry (so no home
// folder can be found) and returns its exit code.
int RunAsUserWithoutHome(const std::function<int()>& body) {
  // The identity change cannot be undone once root is given up, so it happens in a child and the
  // test process keeps its own user.
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr uid_t kUnknownUser = 54321;  // absent from /etc/passwd on the test machines
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Code 90 keeps a failed switch apart from the codes that the bodies return.
    if (setgid(kUnknownUser) != 0 || setuid(kUnknownUser) != 0) _exit(90);
    // _exit skips the exit handlers and static destructors inherited from the parent, which would
    // otherwise run a second time here.
    _exit(body());
  }
  return WaitExit(pid);
}

TEST_F(DataFolderTest, WithoutHomeTheFolderIsAppdataOrNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as a user without a home folder";
  env_.Set("HOME", std::nullopt);
  env_.Set("XDG_DATA_HOME", std::nullopt);
  const std::filesystem::path appdata = dir_ / "appdata";
  std::filesystem::create_directories(appdata);
  std::filesystem::permissions(appdata, std::filesystem::perms::all);
  // The child runs as another user, so it needs access to the temporary folder as well as write
  // access to the APPDATA folder inside it.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);

  env_.Set("APPDATA", appdata.string());
  // Each exit code names the step that failed: 1 a home-based folder was found after all, 2 the
  // path is wrong, 3 the path is right but the folder was not made.
  EXPECT_EQ(RunAsUserWithoutHome([&] {
              if (platform::LocalAppDataFolder()) return 1;
              const std::string folder = platform::WideToUtf8(GetDataFolder(kDataSubPath));
              if (folder != appdata.string() + "/Tarvik/ScreenSaver/") return 2;
              return std::filesystem::is_directory(folder) ? 0 : 3;
            }),
            0);
  // With no home folder, an empty APPDATA must count the same as an unset one; both give an empty
  // path.
  for (const std::optional<std::string>& unset_or_empty : {std::optional<std::string>(), std::optional<std::string>("")}) {
    env_.Set("APPDATA", unset_or_empty);
    EXPECT_EQ(RunAsUserWithoutHome([] { return GetDataFolder(kDataSubPath).empty() ? 0 : 1; }), 0);
  }
}

TEST_F(DataFolderTest, EnvironmentVariable) {
  env_.Set("PHOTOSCR_TEST_VARIABLE", std::string("Фото"));
  EXPECT_EQ(platform::EnvironmentVariable("PHOTOSCR_TEST_VARIABLE"), u"Фото");
  // A variable set to nothing yields an empty string, while an unset one yields no value, so
  // callers can tell the two apart.
  env_.Set("PHOTOSCR_TEST_VARIABLE", std::string());
  EXPECT_EQ(platform::EnvironmentVariable("PHOTOSCR_TEST_VARIABLE"), u"");
  env_.Set("PHOTOSCR_TEST_VARIABLE", std::nullopt);
  EXPECT_FALSE(platform::EnvironmentVariable("PHOTOSCR_TEST_VARIABLE"));
}

TEST_F(DataFolderTest, UserFoldersSeenByAFreshProcess) {
  const std::string home = (dir_ / "home").string();
  const std::string config = (dir_ / "config").string();
  std::filesystem::create_directories(config);
  env_.Set("HOME", home);
  env_.Set("XDG_DATA_HOME", std::nullopt);
  struct Case {
    const char* label;
    std::optional<std::string> user_dirs;  // content of user-dirs.dirs, nothing for none
    std::string pictures;
  } cases[] = {
      {"no user-dirs.dirs", std::nullopt, home + "/Pictures"},
      {"XDG_PICTURES_DIR", std::string("XDG_PICTURES_DIR=\"$HOME/Фото\"\n"), home + "/Фото"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(config + "/user-dirs.dirs");
    if (c.user_dirs) test_support::WriteFile(config + "/user-dirs.dirs", *c.user_dirs);
    const std::filesystem::path output = dir_ / "folders.out";
    // The folders are asked for in a new process, which starts with the environment and the
    // user-dirs.dirs file of this case and nothing remembered from the previous one.
    ASSERT_EQ(WaitExit(SpawnHelper({"folders"}, output)), 0) << c.label;
    EXPECT_EQ(test_support::ReadFile(output), home + "/.local/share\n" + config + "\n" + c.pictures + "\n") << c.label;
  }
}

}  // namespace
}  // namespace settings_test
