/*
 * Gives each settings test private registry stores and a way to look at them below the settings
 * classes. The fixture's constructor redirects the stores into the temporary folder before the
 * test body runs, through environment variables or, on Windows, through redirected registry roots;
 * destruction undoes it. The raw accessors open and close the key on each call, so no handle is
 * held between them. Child processes are started with the current environment and therefore work
 * on the same stores as the test.
 */
#include "settings_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/scoped_variable.h"
#ifdef _WIN32
#include "support/registry_redirection.h"
#endif

namespace settings_test {

ScopedEnv::~ScopedEnv() {
  // Goes backwards so that a name set twice ends at its oldest value. If an unset name was set to
  // 1 and then 2, the list holds "unset" and "1"; undoing the last first finishes with unset,
  // while going forwards would leave 1.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) test_support::SetVariable(it->first.c_str(), it->second);
}

void ScopedEnv::Set(const char* name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name);
  // Copied before the change below, which may invalidate the pointer from getenv. An unset
  // variable is kept as nullopt, distinct from an empty one, so that it is unset again later.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  test_support::SetVariable(name, value);
}

#ifdef _WIN32
// Completes the class the header only declares, which keeps the Windows support header out of the
// tests' includes.
class StoreTest::Redirection : public test_support::RegistryRedirection {
 public:
  using RegistryRedirection::RegistryRedirection;
};

// dir_ is declared before redirection_, so its path already exists here.
StoreTest::StoreTest() : redirection_(std::make_unique<Redirection>(dir_.path())) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Redirection to
// delete it.
StoreTest::~StoreTest() = default;
#else
// env_ is declared after dir_ and so destroyed first: the variables are back to their old values
// before the folder goes.
StoreTest::StoreTest() {
  env_.Set("PHOTOSCR_REGISTRY_HKCU", UserStore().string());
  env_.Set("PHOTOSCR_REGISTRY_HKLM", MachineStore().string());
  env_.Set("XDG_CONFIG_HOME", (dir_ / "config").string());
  env_.Set("XDG_DATA_HOME", (dir_ / "data").string());
  env_.Set("APPDATA", std::nullopt);
}
StoreTest::~StoreTest() = default;
#endif

void StoreTest::SetRaw(platform::RegKey root, const std::u16string& path, const std::u16string& name,
                       std::uint32_t type, const std::string& bytes) {
  platform::RegKey key = platform::kNullKey;
  // A fatal failure returns from this function only; the calling test goes on.
  ASSERT_EQ(platform::RegistryCreateKey(root, path.c_str(), platform::kKeyReadWrite, &key), platform::kSuccess);
  // Windows adds a terminator to text stored without one when a zero character
  // follows it in memory; non-zero bytes behind the data keep it exactly as given.
  const std::string padded = bytes + "\xff\xff";
  // The length is that of bytes, not of padded: "user" without a terminator passes 8 although the
  // buffer holds 10.
  EXPECT_EQ(platform::RegistrySetValue(key, name.c_str(), type, reinterpret_cast<const std::byte*>(padded.data()),
                                       static_cast<std::uint32_t>(bytes.size())),
            platform::kSuccess);
  EXPECT_EQ(platform::RegistryCloseKey(key), platform::kSuccess);
}

// A missing key, a missing value and a failed read all give nullopt, while a value of zero bytes
// gives a RawValue with empty bytes.
std::optional<RawValue> StoreTest::GetRaw(platform::RegKey root, const std::u16string& path,
                                          const std::u16string& name) {
  platform::RegKey key = platform::kNullKey;
  if (platform::RegistryOpenKey(root, path.c_str(), platform::kKeyRead, &key) != platform::kSuccess) {
    return std::nullopt;
  }
  RawValue value;
  std::uint32_t size = 0;
  std::optional<RawValue> result;
  // Called with no buffer, this fetches the type and the size; the second call fetches the data.
  if (platform::RegistryQueryValue(key, name.c_str(), &value.type, nullptr, &size) == platform::kSuccess) {
    value.bytes.resize(size);
    if (platform::RegistryQueryValue(key, name.c_str(), nullptr, reinterpret_cast<std::byte*>(value.bytes.data()),
                                     &size) == platform::kSuccess) {
      result = value;
    }
  }
  (void)platform::RegistryCloseKey(key);
  return result;
}

std::vector<std::u16string> StoreTest::ValueNames(platform::RegKey root, const std::u16string& path) {
  std::vector<std::u16string> names;
  platform::RegKey key = platform::kNullKey;
  if (platform::RegistryOpenKey(root, path.c_str(), platform::kKeyRead, &key) != platform::kSuccess) return names;
  char16_t buffer[300];
  for (std::uint32_t index = 0;; ++index) {
    // Capacity going in, name length coming out, so it must be reset each turn: "login" leaves 5,
    // too little for "stretch".
    std::uint32_t chars = 300;
    // Any failure ends the walk, be it the end of the list or a name that does not fit the buffer.
    if (platform::RegistryEnumValue(key, index, buffer, &chars) != platform::kSuccess) break;
    names.emplace_back(buffer, chars);
  }
  (void)platform::RegistryCloseKey(key);
  return names;
}

std::vector<std::u16string> InStoreOrder(std::vector<std::u16string> names) {
#ifdef _WIN32
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
      // Folds ASCII letters only, which is enough for the value names used here.
      auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
      return upper(x) < upper(y);
    });
  });
#endif
  return names;
}

// u"USER" with the default single terminator gives 10 bytes, with none 8.
std::string Utf16Bytes(const std::u16string& text, int terminators) {
  std::u16string with_zero = text + std::u16string(static_cast<std::size_t>(terminators), u'\0');
  return std::string(reinterpret_cast<const char*>(with_zero.data()), with_zero.size() * 2);
}

std::string DwordBytes(std::uint32_t number) {
  std::string bytes(4, '\0');
  // Shifting makes the result independent of the host's byte order: 45 gives 2d 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xff);
  return bytes;
}

#ifndef _WIN32
pid_t SpawnHelper(const std::vector<std::string>& args, const std::filesystem::path& output) {
  std::vector<std::string> argv_strings{SETTINGS_TEST_HELPER};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_strings, which must not change from here until the spawn.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected, and each start truncates the file; errors still go to the
  // test's own stream.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and leaves pid unspecified on failure, hence the
  // reset to -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  // The guard handles the -1 of a failed spawn, which waitpid would take to mean any child. Death
  // by a signal also ends as -1.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif

}  // namespace settings_test
