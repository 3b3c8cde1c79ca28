// settings_driver SCR LOGIN_REFUSED LOGIN_ACCEPTED [ru|en]: runs "SCR /c" as a
// user would meet it and drives its dialog through the controls' own messages
// (the accessibility tree does not see Wine's controls), expecting the texts in
// Russian (the default) or English, as the user's UI language picks them:
//   1. the dialog shows its texts and the defaults of an empty registry;
//      then prints "READY" and waits a moment (for a screenshot);
//   2. the user feed with LOGIN_REFUSED and OK: the message box says so and the
//      dialog stays;
//   3. Russian: LOGIN_ACCEPTED and OK: the dialog closes with 1 and the settings
//      are saved. English: Cancel closes it with 2 and nothing is saved.
// Exit code 0 when all holds.
#include <windows.h>
// The common controls after windows.h.
#include <commctrl.h>

#include "dialog_driving.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace dialog_driving;

// The texts of the dialog and its message box in one language.
struct Texts {
  const wchar_t* caption;
  const wchar_t* boxCaption;
  const wchar_t* boxText;
  const wchar_t* frame;
  const wchar_t* settings;
  std::pair<int, const wchar_t*> controls[10];
};

const Texts kRussian{L"Параметры заставки \"Тарвик.Люметта\"",
                     L"Заставка Тарвик.Люметта",
                     L"Такого пользователя не существует или у него нет публичных фото.",
                     L"Загружать и показывать с Тарвик.Люметта",
                     L"Настройки",
                     {
                         {1, L"OK"},
                         {2, L"Отмена"},
                         {1000, L"&Популярные фото (за сегодня)"},
                         {1001, L"&Недавно загруженные фото"},
                         {1002, L"&Фото из альбомов пользователя с логином"},
                         {1003, L""},
                         {1005, L"&Растягивать фотографии на весь экран"},
                         {1008, L"&Автоматически загружать новые фотографии"},
                         {1007, L"&Определять настройки прокси-сервера"},
                         {1006, L"Показывать каждую фотографию 8 сек."},
                     }};

const Texts kEnglish{L"\"Tarvik.Lumetta\" screensaver settings",
                     L"Tarvik.Lumetta screensaver",
                     L"There is no such user, or the user has no public photos.",
                     L"Download and show from Tarvik.Lumetta",
                     L"Settings",
                     {
                         {1, L"OK"},
                         {2, L"Cancel"},
                         {1000, L"&Popular photos (today)"},
                         {1001, L"&Recently uploaded photos"},
                         {1002, L"Photos from the albums of the &user"},
                         {1003, L""},
                         {1005, L"&Stretch photos to fill the screen"},
                         {1008, L"&Download new photos automatically"},
                         {1007, L"Detect pro&xy settings"},
                         {1006, L"Show each photo for 8 s"},
                     }};

bool Checked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::wstring Setting(const wchar_t* name) {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Tarvik\\PhotoScreenSaver", name, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  return value;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && !(argc == 5 && (lstrcmpW(argv[4], L"ru") == 0 || lstrcmpW(argv[4], L"en") == 0))) {
    std::fprintf(stderr, "usage: settings_driver SCR LOGIN_REFUSED LOGIN_ACCEPTED [ru|en]\n");
    return 2;
  }
  const bool english = argc == 5 && lstrcmpW(argv[4], L"en") == 0;
  const Texts& expected = english ? kEnglish : kRussian;
  PROCESS_INFORMATION process{};
  if (!StartSettings(argv[1], process)) return 1;
  HWND dialog = FindDialog(process.dwProcessId, expected.caption);
  Check(dialog != nullptr, "dialog 129 appears");
  if (dialog == nullptr) {
    TerminateProcess(process.hProcess, 3);
    return 1;
  }
  Sleep(300);  // its initialisation is over once it is shown; a moment more for the paint
  std::map<int, HWND> c = Children(dialog);
  Check(GetDlgItem(dialog, 1000) != nullptr, "with the controls of dialog 129");
  for (const auto& [id, text] : expected.controls) {
    const bool ok = c.count(id) != 0 && TextOf(c[id]) == text;
    std::printf("     control %d\n", id);
    Check(ok, "control text");
  }
  // The two group boxes share the id -1, so they are looked for among all children.
  bool frames = false, settings = false;
  struct GroupBoxes {
    const Texts* texts;
    bool* frames;
    bool* settings;
  } groupBoxes{&expected, &frames, &settings};
  EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM data) {
        auto* found = reinterpret_cast<GroupBoxes*>(data);
        *found->frames |= TextOf(hwnd) == found->texts->frame;
        *found->settings |= TextOf(hwnd) == found->texts->settings;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&groupBoxes));
  Check(frames && settings, "both group boxes");
  Check(Checked(c[1000]) && !Checked(c[1001]) && !Checked(c[1002]), "the popular feed is chosen");
  Check(!IsWindowEnabled(c[1003]), "the login box is disabled");
  Check(SendMessageW(c[1004], TBM_GETPOS, 0, 0) == 8, "the trackbar is at 8");
  Check(SendMessageW(c[1004], TBM_GETRANGEMIN, 0, 0) == 3 && SendMessageW(c[1004], TBM_GETRANGEMAX, 0, 0) == 30,
        "the trackbar runs from 3 to 30");
  Check(Checked(c[1005]) && Checked(c[1007]) && Checked(c[1008]), "the three options are on");
  std::printf("READY\n");
  std::fflush(stdout);
  Sleep(1500);

  // The user feed with a login the service does not know.
  SendMessageW(c[1002], BM_CLICK, 0, 0);
  Check(Checked(c[1002]) && !Checked(c[1000]), "clicking the user feed unchecks the popular one");
  Check(IsWindowEnabled(c[1003]) != FALSE, "and enables the login box");
  SendMessageW(c[1003], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]));
  // Posted: OK runs the feed check and then the message box before it returns.
  PostMessageW(c[1], BM_CLICK, 0, 0);
  HWND box = FindDialog(process.dwProcessId, expected.boxCaption);
  Check(box != nullptr, "a message box with its caption appears");
  if (box != nullptr) {
    bool said = false;
    HWND ok = nullptr;
    for (const auto& [id, hwnd] : Children(box)) {
      said |= TextOf(hwnd) == expected.boxText;
      wchar_t name[16] = {};
      GetClassNameW(hwnd, name, 16);
      if (lstrcmpiW(name, L"Button") == 0) ok = hwnd;
    }
    Check(said, "its text");
    Check(ok != nullptr, "its OK button");
    if (ok != nullptr) PostMessageW(ok, BM_CLICK, 0, 0);
  }
  Sleep(500);
  Check(IsWindow(dialog) && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT, "the dialog stays open");
  Check(Setting(L"login") == L"<none>", "nothing is saved yet");

  if (english) {
    // Cancel.
    PostMessageW(c[2], BM_CLICK, 0, 0);
  } else {
    // A login the service knows, and OK.
    SendMessageW(c[1003], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
    PostMessageW(c[1], BM_CLICK, 0, 0);
  }
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  Check(ended, english ? "Cancel closes the dialog" : "OK with a good login closes the dialog");
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  Check(code == (english ? 2u : 1u), "with result 2 for Cancel, 1 for OK");
  if (english) {
    Check(Setting(L"login") == L"<none>", "nothing is saved");
  } else {
    Check(Setting(L"collection") == L"user", "the user feed is saved");
    Check(Setting(L"login") == argv[3], "the login is saved");
  }
  if (!ended) TerminateProcess(process.hProcess, 3);
  return g_failures == 0 ? 0 : 1;
}
