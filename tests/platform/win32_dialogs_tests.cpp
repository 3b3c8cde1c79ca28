// The Win32 dialogs from the module's dialog resources, under Wine: the promises
// of the dialog contract that the Win32 calls do not keep by themselves.
#include <windows.h>
// The common controls after windows.h.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "config_dialog/dialog_templates.h"
#include "platform/dialogs.h"
#include "platform/window_system.h"
#include "win32_plain_window.h"
#include "resources/resources.h"

namespace {

using namespace config_dialog;
using platform::DialogWindow;

// Runs `body` once the dialog is up (from a posted message, so the modal loop
// runs), records notifications, and ends with `body`'s result.
struct Scripted : platform::DialogEvents {
  std::function<int(DialogWindow&)> body;
  std::vector<std::pair<int, int>> commands;
  std::vector<int> scrolls;
  bool running = false;
  DialogWindow* window = nullptr;

  bool OnInitDialog(DialogWindow& dialog) override {
    window = &dialog;
    dialog.SetControlText(kIdLoginEdit, u"before");  // no notification from the program
    return true;
  }
  void OnCommand(DialogWindow& dialog, int id, int notification) override {
    commands.emplace_back(id, notification);
    if (id == platform::kIdCancel) dialog.EndDialog(platform::kIdCancel);
  }
  void OnHScroll(DialogWindow&, int id) override { scrolls.push_back(id); }
};

HWND FindDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM data) {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (lstrcmpW(name, L"#32770") == 0 && GetDlgItem(hwnd, kIdTopRadio) != nullptr) {
          *reinterpret_cast<HWND*>(data) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A second thread would not see the dialog's thread's windows as its own, so the
// script runs from a timer of the dialog's thread.
std::function<void()>* g_script = nullptr;
void CALLBACK RunScript(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_script != nullptr) (*g_script)();
}

int RunWithScript(Scripted& events, std::function<void(HWND, DialogWindow&)> script, std::int64_t owner = 0) {
  std::function<void()> run = [&] {
    script(FindDialog(), *events.window);
    // A failed assertion left the script early: end the dialog all the same.
    if (::testing::Test::HasFatalFailure()) events.window->EndDialog(-1);
  };
  g_script = &run;
  SetTimer(nullptr, 0, 50, RunScript);
  const std::optional<int> result = platform::RunModalDialog(MainDialogTemplate(), events, owner);
  g_script = nullptr;
  return result.value_or(-100);
}

TEST(Win32Dialogs, SettingsDialogKeepsTheContractsPromises) {
  Scripted events;
  const int result = RunWithScript(events, [&](HWND hwnd, DialogWindow& dialog) {
    ASSERT_NE(hwnd, nullptr);
    // Texts come back without their mnemonic marks; the edit box's as typed.
    EXPECT_EQ(dialog.ControlText(kIdTopRadio), u"Популярные фото (за сегодня)");
    EXPECT_EQ(dialog.ControlText(platform::kIdCancel), u"Отмена");
    EXPECT_EQ(dialog.ControlText(kIdLoginEdit), u"before");
    dialog.SetControlText(kIdLoginEdit, u"a&b");
    EXPECT_EQ(dialog.ControlText(kIdLoginEdit), u"a&b");
    EXPECT_EQ(dialog.ControlText(9999), u"");
    // Checking a radio button unchecks the rest of its group.
    dialog.SetChecked(kIdTopRadio, true);
    dialog.SetChecked(kIdUserRadio, true);
    EXPECT_FALSE(dialog.IsChecked(kIdTopRadio));
    EXPECT_TRUE(dialog.IsChecked(kIdUserRadio));
    dialog.SetChecked(kIdStretchCheck, true);
    EXPECT_TRUE(dialog.IsChecked(kIdStretchCheck));
    dialog.SetChecked(kIdStretchCheck, false);
    EXPECT_FALSE(dialog.IsChecked(kIdStretchCheck));
    // The trackbar clamps into its range.
    dialog.SetTrackbarRange(kIdDelayTrackbar, 3, 30);
    dialog.SetTrackbarPageSize(kIdDelayTrackbar, 9);
    dialog.SetTrackbarTickFrequency(kIdDelayTrackbar, 3);
    dialog.SetTrackbarPos(kIdDelayTrackbar, 45);
    EXPECT_EQ(dialog.TrackbarPos(kIdDelayTrackbar), 30);
    dialog.SetTrackbarPos(kIdDelayTrackbar, 8);
    EXPECT_EQ(dialog.TrackbarPos(kIdDelayTrackbar), 8);
    EXPECT_EQ(dialog.TrackbarPos(kIdTopRadio), 0);
    // Enabling, and the icon from the icon file's bytes.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, kIdLoginEdit)));
    dialog.EnableControl(kIdLoginEdit, true);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd, kIdLoginEdit)));
    dialog.SetIcons(resources::Find(128, "ICON"));
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);
    // Nothing of the above notified; a click does, a disabled dialog does not.
    EXPECT_TRUE(events.commands.empty());
    EXPECT_TRUE(events.scrolls.empty());
    SendDlgItemMessageW(hwnd, kIdNewRadio, BM_CLICK, 0, 0);
    EXPECT_TRUE(dialog.IsChecked(kIdNewRadio));
    EXPECT_FALSE(dialog.IsChecked(kIdUserRadio));
    SendMessageW(hwnd, WM_HSCROLL, TB_LINEDOWN, reinterpret_cast<LPARAM>(GetDlgItem(hwnd, kIdDelayTrackbar)));
    dialog.Enable(false);
    EXPECT_FALSE(dialog.IsEnabled());
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kIdStretchCheck, BN_CLICKED), 0);
    dialog.Enable(true);
    EXPECT_TRUE(dialog.IsEnabled());
    // The please-wait window: hidden until shown, centred over its owner.
    auto status = platform::CreateModelessDialog(StatusDialogTemplate(), dialog);
    ASSERT_NE(status, nullptr);
    HWND statusHwnd = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM data) {
          if (GetWindowTextLengthW(w) == 0 && GetDlgItem(w, -1) != nullptr) *reinterpret_cast<HWND*>(data) = w;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&statusHwnd));
    ASSERT_NE(statusHwnd, nullptr);
    EXPECT_FALSE(IsWindowVisible(statusHwnd));
    EXPECT_EQ(GetWindow(statusHwnd, GW_OWNER), hwnd);
    status->Show();
    EXPECT_TRUE(IsWindowVisible(statusHwnd));
    RECT owner{}, shown{};
    GetWindowRect(hwnd, &owner);
    GetWindowRect(statusHwnd, &shown);
    EXPECT_NEAR((shown.left + shown.right) / 2, (owner.left + owner.right) / 2, 2);
    EXPECT_NEAR((shown.top + shown.bottom) / 2, (owner.top + owner.bottom) / 2, 2);
    // Escape and the close box ask to cancel; the window stays.
    EXPECT_FALSE(status->CancelRequested());
    SendMessageW(statusHwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(status->CancelRequested());
    SendMessageW(statusHwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(statusHwnd));
    EXPECT_FALSE(dialog.CancelRequested());  // modal: Escape is a command
    platform::SetWaitCursor(true);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    platform::SetWaitCursor(false);
    status.reset();
    EXPECT_FALSE(IsWindow(statusHwnd));
    dialog.EndDialog(42);
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(events.commands, (std::vector<std::pair<int, int>>{{kIdNewRadio, BN_CLICKED}}));
  EXPECT_EQ(events.scrolls, (std::vector<int>{kIdDelayTrackbar}));
}

TEST(Win32Dialogs, EscapeIsCancel) {
  Scripted events;
  const int result = RunWithScript(events, [&](HWND hwnd, DialogWindow&) {
    ASSERT_NE(hwnd, nullptr);
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  });
  EXPECT_EQ(result, platform::kIdCancel);
}

TEST(Win32Dialogs, AnOwnerWindowOwnsAndCentresTheDialogAndAMissingOneCountsAsNone) {
  HWND owner = win32_test::PlainWindow(100, 100, 800, 600, true);
  ASSERT_NE(owner, nullptr);
  Scripted events;
  const int result = RunWithScript(
      events,
      [&](HWND hwnd, DialogWindow& dialog) {
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(GetWindow(hwnd, GW_OWNER), owner);
        RECT shown{};
        GetWindowRect(hwnd, &shown);
        EXPECT_NEAR((shown.left + shown.right) / 2, 500, 2);
        EXPECT_NEAR((shown.top + shown.bottom) / 2, 400, 2);
        dialog.EndDialog(1);
      },
      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(owner)));
  EXPECT_EQ(result, 1);
  DestroyWindow(owner);

  Scripted unowned;
  const int alone = RunWithScript(
      unowned,
      [&](HWND hwnd, DialogWindow& dialog) {
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(GetWindow(hwnd, GW_OWNER), nullptr);
        dialog.EndDialog(2);
      },
      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(owner)));  // gone by now
  EXPECT_EQ(alone, 2);
}

TEST(Win32Dialogs, MissingResourceIsNoDialog) {
  Scripted events;
  const platform::DialogTemplate missing{4242, u"x", 10, 10, {}};
  EXPECT_FALSE(platform::RunModalDialog(missing, events, 0).has_value());
}

}  // namespace

namespace {

// Pixels a control needs beside its text: the box or circle of a check box or radio
// button and its gap, the border of a push button, the indent of a group box's label.
int Beside(HWND control) {
  wchar_t name[16] = {};
  GetClassNameW(control, name, 16);
  if (lstrcmpiW(name, L"Button") != 0) return 0;
  const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
  if (type == BS_AUTOCHECKBOX || type == BS_AUTORADIOBUTTON) return GetSystemMetrics(SM_CXMENUCHECK) + 4;
  if (type == BS_GROUPBOX) return 12;
  return 6;
}

std::wstring WithoutMarks(const std::wstring& text) {
  std::wstring plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

}  // namespace

// The English texts take the placements of the Russian ones: each text of dialogs
// 129 and 211 fits its control in both languages, in the dialog's own font.
TEST(Win32Dialogs, NoTextIsClippedInEitherLanguage) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&controls));
  HMODULE module = GetModuleHandleW(nullptr);
  for (const LANGID language : {MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}) {
    for (const int id : {129, 211}) {
      SCOPED_TRACE(std::to_string(language) + " " + std::to_string(id));
      HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id), language);
      ASSERT_NE(found, nullptr);
      const auto* dialogTemplate = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, found)));
      HWND dialog = CreateDialogIndirectParamW(
          module, dialogTemplate, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
      ASSERT_NE(dialog, nullptr);
      HDC dc = GetDC(dialog);
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
      int measured = 0;
      for (HWND control = GetWindow(dialog, GW_CHILD); control != nullptr; control = GetWindow(control, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(control, name, 32);
        if (lstrcmpiW(name, L"Button") != 0 && lstrcmpiW(name, L"Static") != 0) continue;
        wchar_t text[256] = {};
        GetWindowTextW(control, text, 256);
        const std::wstring plain = WithoutMarks(text);
        if (plain.empty()) continue;
        SIZE size{};
        GetTextExtentPoint32W(dc, plain.c_str(), static_cast<int>(plain.size()), &size);
        RECT box{};
        GetClientRect(control, &box);
        EXPECT_LE(size.cx + Beside(control), box.right) << std::string(plain.begin(), plain.end());
        ++measured;
      }
      EXPECT_GT(measured, 0);
      ReleaseDC(dialog, dc);
      DestroyWindow(dialog);
    }
  }
}
