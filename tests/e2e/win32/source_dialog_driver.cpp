// source_dialog_driver SCR PHOTO_FOLDER IMMICH_SERVER FEED_BASE: runs
// "SCR /c" and drives the source choice of its dialog through the controls' own
// messages, in Russian:
//   1. the photo service's pane is shown, the others hidden; each source's radio
//      button shows its pane alone ("READY <source>" is printed for a screenshot);
//   2. folders: the user's Pictures folder (empty) is offered, OK says it holds no
//      photos; Remove empties the list and OK asks for a folder; Add opens the
//      folder chooser, where PHOTO_FOLDER is typed and taken into the list;
//   3. a feed: an ftp address and a missing feed under FEED_BASE are refused;
//   4. Immich at IMMICH_SERVER: a wrong key is named, the key "k3y" lists the
//      albums "Harbour (5)" and "Gone (1)", Gone is refused by OK as gone, and
//      Harbour alone is saved: the dialog closes with 1.
// Exit code 0 when all holds.
#include <windows.h>
// The shell folders after windows.h.
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dialog_driving.h"

namespace {

using namespace dialog_driving;

constexpr wchar_t kCaption[] = L"Параметры заставки \"Тарвик.Люметта\"";
constexpr wchar_t kBoxCaption[] = L"Заставка Тарвик.Люметта";

// Control ids of dialog 129.
constexpr int kOk = 1;
constexpr int kTopRadio = 1000, kLoginEdit = 1003;
constexpr int kServiceRadio = 1012, kFoldersRadio = 1013, kImmichRadio = 1014, kFeedRadio = 1015;
constexpr int kFolderList = 1016, kAddFolder = 1017, kRemoveFolder = 1018;
constexpr int kServerEdit = 1019, kKeyEdit = 1020, kAlbumsButton = 1022, kAlbumList = 1023;
constexpr int kFeedEdit = 1025;

struct Pane {
  const char* name;
  int radio;
  std::vector<int> shown;  // controls only this source's pane holds
};

const std::vector<Pane> kPanes{
    {"service", kServiceRadio, {kTopRadio, kLoginEdit}},
    {"folders", kFoldersRadio, {kFolderList, kAddFolder, kRemoveFolder}},
    {"immich", kImmichRadio, {kServerEdit, kKeyEdit, kAlbumList}},
    {"feed", kFeedRadio, {kFeedEdit}},
};

std::vector<std::wstring> Lines(HWND list) {
  std::vector<std::wstring> lines;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[512] = {};
    if (SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) < 512) {
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    }
    lines.push_back(text);
  }
  return lines;
}

// Waits up to 20 s for the list to hold `count` lines.
bool ListHolds(HWND list, LRESULT count) {
  for (int i = 0; i < 400; ++i) {
    if (SendMessageW(list, LB_GETCOUNT, 0, 0) == count) return true;
    Sleep(50);
  }
  return false;
}

// The message box of a refused source: `text` shown, dismissed with its button.
void ExpectMessage(DWORD process, const wchar_t* text, const char* what) {
  HWND box = FindDialog(process, kBoxCaption);
  bool said = false;
  HWND ok = nullptr;
  if (box != nullptr) {
    for (const auto& [id, hwnd] : Children(box)) {
      said |= TextOf(hwnd) == text;
      wchar_t name[16] = {};
      GetClassNameW(hwnd, name, 16);
      if (lstrcmpiW(name, L"Button") == 0) ok = hwnd;
    }
  }
  Check(said, what);
  if (ok != nullptr) PostMessageW(ok, BM_CLICK, 0, 0);
  for (int i = 0; i < 200 && box != nullptr && IsWindow(box); ++i) Sleep(50);
}

void SetText(HWND control, const std::wstring& text) {
  SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: source_dialog_driver SCR PHOTO_FOLDER IMMICH_SERVER FEED_BASE\n");
    return 2;
  }
  const std::wstring photoFolder = argv[2], immich = argv[3], feedBase = argv[4];
  wchar_t pictures[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures);
  PROCESS_INFORMATION process{};
  if (!StartSettings(argv[1], process)) return 1;
  const DWORD pid = process.dwProcessId;
  HWND dialog = FindDialog(pid, kCaption);
  Check(dialog != nullptr, "dialog 129 appears");
  if (dialog == nullptr) {
    TerminateProcess(process.hProcess, 3);
    return 1;
  }
  Sleep(300);
  std::map<int, HWND> c = Children(dialog);

  // 1. One pane at a time, the photo service's first.
  Check(SendMessageW(c[kServiceRadio], BM_GETCHECK, 0, 0) == BST_CHECKED, "the photo service is chosen");
  for (const Pane& pane : {kPanes[1], kPanes[2], kPanes[3], kPanes[0]}) {
    SendMessageW(c[pane.radio], BM_CLICK, 0, 0);
    bool alone = true;
    for (const Pane& other : kPanes) {
      for (int id : other.shown) alone &= (IsWindowVisible(c[id]) != FALSE) == (other.radio == pane.radio);
    }
    std::printf("     pane %s\n", pane.name);
    Check(alone, "its fields are shown alone");
    if (pane.radio != kServiceRadio) {
      std::printf("READY %s\n", pane.name);
      std::fflush(stdout);
      Sleep(1500);
    }
  }

  // 2. Folders.
  SendMessageW(c[kFoldersRadio], BM_CLICK, 0, 0);
  const std::vector<std::wstring> offered = Lines(c[kFolderList]);
  Check(offered.size() == 1 && offered[0] == pictures, "the Pictures folder is offered");
  PostMessageW(c[kOk], BM_CLICK, 0, 0);
  ExpectMessage(pid, L"В выбранных папках нет фотографий.", "a folder without photos is named");
  SendMessageW(c[kFolderList], LB_SETSEL, TRUE, 0);
  SendMessageW(c[kRemoveFolder], BM_CLICK, 0, 0);
  Check(Lines(c[kFolderList]).empty(), "Remove takes the chosen folder out");
  PostMessageW(c[kOk], BM_CLICK, 0, 0);
  ExpectMessage(pid, L"Добавьте хотя бы одну папку с фотографиями.", "an empty list asks for a folder");
  PostMessageW(c[kAddFolder], BM_CLICK, 0, 0);
  HWND chooser = FindDialog(pid, nullptr, dialog);
  Check(chooser != nullptr, "Add opens the folder chooser");
  if (chooser != nullptr) {
    HWND edit = nullptr, ok = GetDlgItem(chooser, IDOK);
    for (const auto& [id, hwnd] : Children(chooser)) {
      wchar_t name[16] = {};
      GetClassNameW(hwnd, name, 16);
      if (lstrcmpiW(name, L"Edit") == 0) edit = hwnd;
    }
    Check(edit != nullptr && ok != nullptr, "with a box for the folder's path");
    if (edit != nullptr) SetText(edit, photoFolder);
    if (ok != nullptr) PostMessageW(ok, BM_CLICK, 0, 0);
    for (int i = 0; i < 200 && IsWindow(chooser); ++i) Sleep(50);
  }
  const bool added = ListHolds(c[kFolderList], 1);
  for (const std::wstring& line : Lines(c[kFolderList])) std::printf("     listed %ls\n", line.c_str());
  Check(added && Lines(c[kFolderList])[0] == photoFolder, "the typed folder is listed");

  // 3. A feed.
  SendMessageW(c[kFeedRadio], BM_CLICK, 0, 0);
  SetText(c[kFeedEdit], L"ftp://127.0.0.1/feed.xml");
  PostMessageW(c[kOk], BM_CLICK, 0, 0);
  ExpectMessage(pid, L"Введите адрес ленты, начинающийся с http:// или https://.", "an ftp address is refused");
  SetText(c[kFeedEdit], feedBase + L"missing.xml");
  PostMessageW(c[kOk], BM_CLICK, 0, 0);
  ExpectMessage(pid, L"По этому адресу нет ленты с фотографиями.", "a missing feed is no photo feed");

  // 4. Immich.
  SendMessageW(c[kImmichRadio], BM_CLICK, 0, 0);
  SetText(c[kServerEdit], immich);
  SetText(c[kKeyEdit], L"wrong");
  PostMessageW(c[kAlbumsButton], BM_CLICK, 0, 0);
  ExpectMessage(pid, L"Сервер Immich не принял ключ API или общую ссылку.", "a wrong key is named");
  SetText(c[kKeyEdit], L"k3y");
  PostMessageW(c[kAlbumsButton], BM_CLICK, 0, 0);
  const bool listed = ListHolds(c[kAlbumList], 2);
  Check(listed && Lines(c[kAlbumList]) == std::vector<std::wstring>{L"Harbour (5)", L"Gone (1)"},
        "the key lists the albums");
  SendMessageW(c[kAlbumList], LB_SETSEL, TRUE, 1);
  PostMessageW(c[kOk], BM_CLICK, 0, 0);
  ExpectMessage(pid, L"Выбранного альбома больше нет на сервере Immich.", "an album gone is named");
  std::printf("READY immich-albums\n");
  std::fflush(stdout);
  Sleep(1500);
  SendMessageW(c[kAlbumList], LB_SETSEL, FALSE, 1);
  SendMessageW(c[kAlbumList], LB_SETSEL, TRUE, 0);
  PostMessageW(c[kOk], BM_CLICK, 0, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  Check(ended && code == 1, "OK with the album that is there saves and closes the dialog");
  if (!ended) TerminateProcess(process.hProcess, 3);
  return g_failures == 0 ? 0 : 1;
}
