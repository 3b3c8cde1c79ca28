#pragma once
// A plain window of another kind than the program's own, for the Win32 tests:
// a preview host, a dialog's owner.
#include <windows.h>

namespace win32_test {

// A pop-up window over (x, y, width, height), shown when `visible`; null on failure.
inline HWND PlainWindow(int x, int y, int width, int height, bool visible) {
  static const ATOM registered = [] {
    WNDCLASSW plain{};
    plain.lpfnWndProc = DefWindowProcW;
    plain.hInstance = GetModuleHandleW(nullptr);
    plain.lpszClassName = L"PhotoscrTestPlainWindow";
    return RegisterClassW(&plain);
  }();
  (void)registered;
  return CreateWindowExW(0, L"PhotoscrTestPlainWindow", L"plain", WS_POPUP | (visible ? WS_VISIBLE : 0), x, y, width,
                         height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace win32_test
