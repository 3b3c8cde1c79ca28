// preview_host SCR: stands in for the display settings' preview. It shows a
// 152 x 112 window at (200, 200), runs "SCR /p <its handle>", prints "SHOWN" and
// waits two seconds (the caller compares the screen with bitmap 202 meanwhile:
// another process's drawing reaches the X server, not this process's copy of the
// window), checks that SCR keeps drawing while the window is shown, destroys the
// window and checks that SCR returns 0 soon after; also that "SCR /p 0" returns 0
// at once. Exit code 0 when all holds.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kWidth = 152;
constexpr int kHeight = 112;
constexpr int kLeft = 200;
constexpr int kTop = 200;

int g_failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {  // validates without drawing: whatever the saver drew stays
    PAINTSTRUCT paint;
    BeginPaint(hwnd, &paint);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (GetTickCount() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

HANDLE Start(const std::wstring& scr, const std::wstring& arguments) {
  std::wstring command = L"\"" + scr + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(scr.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: preview_host SCR\n");
    return 2;
  }
  const std::wstring scr = argv[1];
  HMODULE module = LoadLibraryExW(scr.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HBITMAP picture = module == nullptr ? nullptr
                                      : static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(202), IMAGE_BITMAP,
                                                                        0, 0, LR_CREATEDIBSECTION));
  Check(picture != nullptr, "bitmap 202 is in the module");
  BITMAP info{};
  if (picture != nullptr) GetObjectW(picture, sizeof info, &info);
  Check(info.bmWidth == kWidth && info.bmHeight == kHeight, "bitmap 202 is 152 x 112");

  WNDCLASSW host{};
  host.lpfnWndProc = HostProc;
  host.hInstance = GetModuleHandleW(nullptr);
  host.lpszClassName = L"PreviewHost";
  RegisterClassW(&host);
  HWND window = CreateWindowExW(0, L"PreviewHost", L"preview", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth, kHeight,
                                nullptr, nullptr, host.hInstance, nullptr);
  Pump(200);
  HANDLE saver = Start(scr, L"/p " + std::to_wstring(reinterpret_cast<std::uintptr_t>(window)));
  Check(saver != nullptr, "the saver starts");
  if (saver == nullptr) return 1;
  Pump(2500);
  std::printf("SHOWN\n");
  std::fflush(stdout);
  Pump(2000);
  Check(WaitForSingleObject(saver, 0) == WAIT_TIMEOUT, "the saver keeps drawing while the window is shown");
  DestroyWindow(window);
  const DWORD gone = GetTickCount();
  const bool ended = WaitForSingleObject(saver, 5000) == WAIT_OBJECT_0;
  std::printf("     ended %lu ms after the window went away\n", static_cast<unsigned long>(GetTickCount() - gone));
  Check(ended, "the saver returns when the window goes away");
  DWORD code = 99;
  GetExitCodeProcess(saver, &code);
  Check(code == 0, "with exit code 0");
  CloseHandle(saver);

  HANDLE none = Start(scr, L"/p 0");
  Check(none != nullptr && WaitForSingleObject(none, 5000) == WAIT_OBJECT_0, "/p 0 returns at once");
  code = 99;
  if (none != nullptr) GetExitCodeProcess(none, &code);
  Check(code == 0, "with exit code 0");
  return g_failures == 0 ? 0 : 1;
}
