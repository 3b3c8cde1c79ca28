#pragma once
// What the dialog drivers share: checks printed line by line, and the windows of
// another process found and read through their own messages (the accessibility
// tree does not see Wine's controls).
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

namespace dialog_driving {

inline int g_failures = 0;

inline void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

inline std::wstring TextOf(HWND hwnd) {
  wchar_t text[512] = {};
  // WM_GETTEXT works across processes where GetWindowTextW would not ask the window.
  SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

struct Search {
  DWORD process;
  const wchar_t* caption;  // null: any caption
  HWND except;
  HWND found;
};

// A shown top-level dialog of `process` with this caption (any when null) other
// than `except`, polled for up to 20 s.
inline HWND FindDialog(DWORD process, const wchar_t* caption, HWND except = nullptr) {
  for (int i = 0; i < 400; ++i) {
    Search search{process, caption, except, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM data) {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(hwnd, &owner);
          wchar_t name[16] = {};
          GetClassNameW(hwnd, name, 16);
          if (owner != s->process || hwnd == s->except || lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(hwnd) ||
              (s->caption != nullptr && TextOf(hwnd) != s->caption)) {
            return TRUE;
          }
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(50);
  }
  return nullptr;
}

inline std::map<int, HWND> Children(HWND dialog) {
  std::map<int, HWND> children;
  EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM data) {
        auto* map = reinterpret_cast<std::map<int, HWND>*>(data);
        (*map)[GetDlgCtrlID(hwnd)] = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}


// Starts "scr /c" (the settings dialog); false, with the check failed, when it does not start.
inline bool StartSettings(const wchar_t* scr, PROCESS_INFORMATION& process) {
  std::wstring command = L"\"" + std::wstring(scr) + L"\" /c";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool started =
      CreateProcessW(scr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) != FALSE;
  if (!started) Check(false, "the saver starts");
  return started;
}

}  // namespace dialog_driving
