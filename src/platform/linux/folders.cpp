// The user's folders after the XDG base-directory rules.

#include "platform/folders.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

// getpwuid_r wants a caller buffer; this is ample for one passwd entry.
constexpr std::size_t kPasswdBufferBytes = 16384;

// An environment variable that holds an absolute path; the XDG rules ignore
// empty and relative values.
std::optional<std::string> AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// $HOME, else the home folder of the user's passwd entry.
std::optional<std::string> HomeFolder() {
  if (std::optional<std::string> home = AbsoluteVariable("HOME")) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBufferBytes);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::optional<WString> XdgFolder(const char* variable, const char* below_home) {
  if (std::optional<std::string> folder = AbsoluteVariable(variable)) return Utf8ToWide(*folder);
  if (std::optional<std::string> home = HomeFolder()) return Utf8ToWide(*home + below_home);
  return std::nullopt;
}

}  // namespace

std::optional<WString> LocalAppDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::optional<WString> RoamingAppDataFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::optional<WString> PicturesFolder() {
  if (const gchar* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); pictures != nullptr) {
    return Utf8ToWide(pictures);
  }
  if (std::optional<std::string> home = HomeFolder()) return Utf8ToWide(*home + "/Pictures");
  return std::nullopt;
}

std::optional<WString> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return Utf8ToWide(value);
}

}  // namespace platform
