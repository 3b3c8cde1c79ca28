// The user's shell folders.

#include "platform/folders.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// create: the folder holds the program's own data and is made when missing; any
// other shell folder (the pictures folder) is the user's and only looked up.
std::optional<WString> ShellFolder(int csidl, bool create) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT,
                              path)) ||
      path[0] == L'\0') {
    return std::nullopt;
  }
  return win32::FromWide(path);
}

}  // namespace

std::optional<WString> LocalAppDataFolder() { return ShellFolder(CSIDL_LOCAL_APPDATA, true); }

std::optional<WString> RoamingAppDataFolder() { return ShellFolder(CSIDL_APPDATA, true); }

// A missing pictures folder means nothing is saved: it is never made here.
std::optional<WString> PicturesFolder() { return ShellFolder(CSIDL_MYPICTURES, false); }

std::optional<WString> EnvironmentVariable(const char* name) {
  const WString wideName = WidenAscii(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    // An empty variable also returns length 0, so a stale ERROR_ENVVAR_NOT_FOUND would make it
    // look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(win32::Wide(wideName), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return WString();
    }
    if (length < value.size()) return win32::FromWide(value.data(), length);
    // Here length includes the terminator: 300 characters give 301, then 300 on the next pass. The
    // loop covers a value growing between calls.
    value.resize(length);
  }
}

}  // namespace platform
