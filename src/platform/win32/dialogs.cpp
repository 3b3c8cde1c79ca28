// Dialog templates as Win32 dialogs from the module's dialog resources (the build
// generates them from the same templates), the trackbar from the common controls.
#include "platform/dialogs.h"

#include <windows.h>
// The common controls after windows.h.
#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// Runs dialogs whose layout exists twice: as a module resource, from which Windows creates the
// controls, and as a DialogTemplate, which tells the code each control's kind, pane and group. A
// modal dialog enters through RunModalDialog, and Procedure passes its messages to DialogEvents
// until EndDialog supplies the result. A modeless one has no event handler; it records a wish to
// cancel, which its user polls through CancelRequested. Both kinds are Win32Dialog objects, tied
// to their window by the pointer Procedure stores at WM_INITDIALOG. The folder chooser and the
// wait cursor stand apart from this.
HINSTANCE Module() { return GetModuleHandleW(nullptr); }

// The trackbar's window class comes from the common controls, registered once.
void EnsureCommonControls() {
  // The static initialiser runs once, at the first dialog. It has to come before window creation,
  // because a dialog resource naming an unregistered control class fails to open.
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    return InitCommonControlsEx(&controls) != FALSE;
  }();
  (void)registered;
}

// A control's text without its mnemonic marks: "&x" is x, "&&" a literal "&".
WString WithoutMnemonics(WStringView text) {
  // An ampersand is skipped and the character after it is copied unexamined, so "A&&B &C" gives
  // "A&B C". A single "&" at the very end marks nothing and is dropped.
  WString plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 == text.size()) break;
      ++i;
    }
    plain += text[i];
  }
  return plain;
}

// Uses the monitor nearest to the rectangle, so one that lies off every screen still gets an
// answer. Should that monitor's data be unavailable, the primary monitor's work area serves
// instead.
RECT WorkAreaOf(const RECT& near_rect) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromRect(&near_rect, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// Centres `window` on `owner` when that is shown and not minimised, else on the
// work area, keeping it inside the work area.
void CentreOver(HWND window, HWND owner) {
  RECT own{};
  GetWindowRect(window, &own);
  const LONG width = own.right - own.left;
  const LONG height = own.bottom - own.top;
  RECT over{};
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &over);
  } else {
    over = WorkAreaOf(own);
  }
  // Taken from the rectangle being centred on, so the dialog is kept on the owner's monitor even
  // if Windows first created it on another.
  const RECT work = WorkAreaOf(over);
  // With an owner spanning 100 to 900 and a dialog 400 wide, x is 100 + (800 - 400) / 2 = 300.
  LONG x = over.left + ((over.right - over.left) - width) / 2;
  LONG y = over.top + ((over.bottom - over.top) - height) / 2;
  // The outer max wins when the dialog is larger than the work area: its left and top edges, with
  // the caption, stay visible and the excess runs off the right or bottom.
  x = std::max(work.left, std::min(x, work.right - width));
  y = std::max(work.top, std::min(y, work.bottom - height));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The best image of an icon file for a size, as an icon handle; null when the
// bytes are not an icon file.
HICON IconFromFile(std::span<const std::uint8_t> file, int size) {
  // ICONDIR: reserved, type 1, count; then 16-byte entries with size and offset.
  constexpr std::size_t kHeader = 6, kEntry = 16;
  if (file.size() < kHeader) return nullptr;
  // Numbers in the file are little-endian: bytes 10 01 (hex) read as 0x0110. Neither reader checks
  // bounds, so each use must come after a size check that covers it.
  auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8); };
  auto dword = [&](std::size_t at) { return static_cast<std::uint32_t>(word(at) | word(at + 2) << 16); };
  const std::size_t count = word(4);
  // The last test guarantees that the whole directory is present before the loop below slices
  // entries out of it.
  if (word(0) != 0 || word(2) != 1 || count == 0 || file.size() < kHeader + count * kEntry) return nullptr;
  // The resource form of the directory (2-byte image numbers instead of offsets)
  // lets the system pick the image it would pick for the size.
  std::vector<BYTE> directory(file.begin(), file.begin() + kHeader);
  // The first 12 bytes of an entry are the same in both forms. The 4-byte file offset is then
  // replaced by a 2-byte image number, making 14-byte entries. Numbers start at 1 because the
  // lookup answers 0 for failure.
  for (std::size_t i = 0; i < count; ++i) {
    const auto entry = file.subspan(kHeader + i * kEntry, kEntry);
    directory.insert(directory.end(), entry.begin(), entry.begin() + 12);
    directory.push_back(static_cast<BYTE>((i + 1) & 0xFF));
    directory.push_back(static_cast<BYTE>((i + 1) >> 8));
  }
  const int picked = LookupIconIdFromDirectoryEx(directory.data(), TRUE, size, size, LR_DEFAULTCOLOR);
  if (picked <= 0 || static_cast<std::size_t>(picked) > count) return nullptr;
  // Turns the image number back into a place in the file: number 2 is at 6 + 1 * 16 = 22, so its
  // byte count is read at 30 and its offset at 34.
  const std::size_t entry = kHeader + (static_cast<std::size_t>(picked) - 1) * kEntry;
  const std::uint32_t bytes = dword(entry + 8);
  const std::uint32_t offset = dword(entry + 12);
  // Testing the offset first keeps the subtraction from wrapping below zero; adding offset and
  // bytes instead could overflow 32 bits and let a bad entry through.
  if (offset > file.size() || bytes > file.size() - offset) return nullptr;
  std::vector<BYTE> image(file.begin() + offset, file.begin() + offset + bytes);
  return CreateIconFromResourceEx(image.data(), bytes, TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

// One dialog window, modal or modeless. It keeps a reference to the template, so the template must
// outlive it. Setters and getters given an id the template lacks, or one of the wrong kind, do
// nothing or return an empty value.
class Win32Dialog final : public DialogWindow {
 public:
  Win32Dialog(const DialogTemplate& dialog, DialogEvents* events) : template_(dialog), events_(events) {}
  // A modal window is already gone when DialogBoxParamW returns, so just the modeless one is
  // destroyed here. The icons follow the window because WM_SETICON leaves their ownership with the
  // sender.
  ~Win32Dialog() override {
    if (modeless_ && hwnd_ != nullptr) DestroyWindow(hwnd_);
    for (HICON icon : icons_) DestroyIcon(icon);
  }
  Win32Dialog(const Win32Dialog&) = delete;
  Win32Dialog& operator=(const Win32Dialog&) = delete;

  // Blocks in Windows' own modal loop until EndDialog is called. Gives nothing when the dialog
  // could not be made.
  std::optional<int> RunModal(HWND owner) {
    const INT_PTR result = DialogBoxParamW(Module(), MAKEINTRESOURCEW(template_.resourceId), owner, Procedure,
                                           reinterpret_cast<LPARAM>(this));
    // Cleared here too, since Procedure skips its own WM_NCDESTROY handling while the dialog is
    // disabled.
    hwnd_ = nullptr;
    // DialogBoxParamW reports failure as -1, or as 0 for a bad owner. As 0 can also be a genuine
    // result, initialised_ tells the two apart. A dialog ended with -1 reads as a failure.
    if (result == -1 || !initialised_) return std::nullopt;
    return static_cast<int>(result);
  }

  bool CreateModeless(HWND owner) {
    // Must be set before the window is created: WM_INITDIALOG arrives inside CreateDialogParamW,
    // and Procedure chooses its path by this flag.
    modeless_ = true;
    hwnd_ = CreateDialogParamW(Module(), MAKEINTRESOURCEW(template_.resourceId), owner, Procedure,
                               reinterpret_cast<LPARAM>(this));
    return hwnd_ != nullptr;
  }

  HWND hwnd() const { return hwnd_; }

  bool IsChecked(int id) const override {
    return IsRadioOrCheck(id) && IsDlgButtonChecked(hwnd_, id) == BST_CHECKED;
  }

  void SetChecked(int id, bool checked) override {
    const DialogControl* control = Find(id);
    if (control == nullptr || !IsRadioOrCheck(id)) return;
    if (control->kind == ControlKind::kAutoRadioButton && checked) {
      // BM_SETCHECK alone would leave the group's other buttons checked.
      const auto [first, last] = RadioGroupOf(id);
      CheckRadioButton(hwnd_, first, last, id);
    } else {
      CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED);
    }
  }

  void EnableControl(int id, bool enabled) override {
    if (HWND control = Item(id)) EnableWindow(control, enabled ? TRUE : FALSE);
  }

  void FocusControl(int id) override {
    // WM_NEXTDLGCTL, unlike a bare SetFocus, lets the dialog manager update the default button's
    // border along with the focus. TRUE says that the first parameter is a window handle.
    if (HWND control = Item(id)) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  }

  // An edit box returns its text untouched, as an ampersand there is content; other controls lose
  // their mnemonic marks. A trackbar has no text to give.
  WString ControlText(int id) const override {
    const DialogControl* control = Find(id);
    HWND item = Item(id);
    if (control == nullptr || item == nullptr || control->kind == ControlKind::kTrackbar) return {};
    const int length = GetWindowTextLengthW(item);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    // The reported length may be larger than the real text, so the count actually copied decides
    // how much is kept.
    const int copied = GetWindowTextW(item, buffer.data(), length + 1);
    const WString text = win32::FromWide(buffer.data(), static_cast<std::size_t>(std::max(copied, 0)));
    return control->kind == ControlKind::kEdit ? text : WithoutMnemonics(text);
  }

  void SetControlText(int id, WStringView text) override {
    HWND item = Item(id);
    if (item == nullptr) return;
    // An edit box reports the change (EN_CHANGE); a change made here is not the user's.
    ++quiet_;
    SetWindowTextW(item, win32::ToWString(text).c_str());
    --quiet_;
  }

  void SetTrackbarRange(int id, int min, int max) override {
    // Both limits travel as 16-bit halves of one parameter, so values that do not fit in 16 bits
    // are cut.
    if (HWND bar = Trackbar(id)) SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(min, max));
  }
  void SetTrackbarPageSize(int id, int page) override {
    if (HWND bar = Trackbar(id)) SendMessageW(bar, TBM_SETPAGESIZE, 0, page);
  }
  void SetTrackbarTickFrequency(int id, int frequency) override {
    if (HWND bar = Trackbar(id)) SendMessageW(bar, TBM_SETTICFREQ, static_cast<WPARAM>(frequency), 0);
  }
  void SetTrackbarPos(int id, int position) override {
    if (HWND bar = Trackbar(id)) SendMessageW(bar, TBM_SETPOS, TRUE, position);
  }
  int TrackbarPos(int id) const override {
    HWND bar = Trackbar(id);
    return bar == nullptr ? 0 : static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0));
  }

  void SetListItems(int id, std::span<const WString> items) override {
    HWND list = List(id);
    if (list == nullptr) return;
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const WString& item : items) {
      const std::wstring line = win32::ToWString(item);
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
  }

  std::vector<WString> ListItems(int id) const override {
    std::vector<WString> items;
    HWND list = List(id);
    if (list == nullptr) return items;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      // An item whose length cannot be read is left out, which shifts the positions of those after
      // it in the result.
      const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
      if (length < 0) continue;
      std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
      const LRESULT copied =
          SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.data()));
      items.push_back(win32::FromWide(buffer.data(), static_cast<std::size_t>(std::max<LRESULT>(copied, 0))));
    }
    return items;
  }

  std::vector<int> SelectedListItems(int id) const override {
    std::vector<int> selected;
    HWND list = List(id);
    if (list == nullptr) return selected;
    // Windows answers this with an error (-1) for a single-selection list box, so such a list
    // gives an empty result even with a line selected.
    const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    if (count <= 0) return selected;
    selected.resize(static_cast<std::size_t>(count));
    const LRESULT got = SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(count),
                                     reinterpret_cast<LPARAM>(selected.data()));
    selected.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
    std::sort(selected.begin(), selected.end());
    return selected;
  }

  void SetListItemSelected(int id, int index, bool selected) override {
    HWND list = List(id);
    // The index check matters beyond tidiness: LB_SETSEL takes -1 to mean every item in the list.
    if (list == nullptr || index < 0 || index >= SendMessageW(list, LB_GETCOUNT, 0, 0)) return;
    SendMessageW(list, LB_SETSEL, selected ? TRUE : FALSE, index);
  }

  // Shows the controls of one pane along with those of pane 0, which belong to no pane. Positions
  // are worked out from the layout recorded at the first call, so repeated switching does not add
  // up shifts.
  void ShowPane(int pane) override {
    if (hwnd_ == nullptr) return;
    // The dialog manager makes the controls in the template's order, each below
    // the last: the n-th child is the n-th control, whatever its id.
    if (placed_.empty()) {
      for (HWND child = GetWindow(hwnd_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT box{};
        GetWindowRect(child, &box);
        // Child windows are positioned in the parent's client coordinates, while GetWindowRect
        // answers in screen coordinates. The rectangle is converted as its two corner points.
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&box), 2);
        placed_.push_back({child, box});
      }
      GetWindowRect(hwnd_, &frame_);
    }
    // The panes share the room of the tallest; the controls below it move up to
    // the shown pane's bottom, and the dialog shrinks by as much.
    LONG roomBottom = 0, shownBottom = 0;
    // This pass has to finish before anything moves, since the lift depends on the lowest edge
    // over all panes, hidden ones included.
    for (std::size_t i = 0; i < placed_.size() && i < template_.controls.size(); ++i) {
      const DialogControl& control = template_.controls[i];
      if (control.pane == 0) continue;
      ShowWindow(placed_[i].window, control.pane == pane ? SW_SHOWNA : SW_HIDE);
      roomBottom = std::max(roomBottom, placed_[i].box.bottom);
      if (control.pane == pane) shownBottom = std::max(shownBottom, placed_[i].box.bottom);
    }
    // With pane bottoms at 200 and 150, showing the second gives a lift of 50: a button at 210
    // moves to 160 and a 300-pixel-high dialog becomes 250. A pane number that no control has
    // gives 0, leaving the full height.
    const LONG lift = shownBottom > 0 ? roomBottom - shownBottom : 0;
    for (std::size_t i = 0; i < placed_.size() && i < template_.controls.size(); ++i) {
      const RECT& box = placed_[i].box;
      // Pane 0 controls that begin above the panes' common bottom edge, such as a heading or a
      // pane selector, stay where they are.
      if (template_.controls[i].pane != 0 || box.top < roomBottom) continue;
      SetWindowPos(placed_[i].window, nullptr, box.left, box.top - lift, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowPos(hwnd_, nullptr, 0, 0, frame_.right - frame_.left, frame_.bottom - frame_.top - lift,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  // Ends a modal dialog by making RunModal return `result`. A modeless window ignores this and
  // goes away with its object.
  void EndDialog(int result) override {
    if (!modeless_ && hwnd_ != nullptr) ::EndDialog(hwnd_, result);
  }
  void Enable(bool enabled) override {
    if (hwnd_ != nullptr) EnableWindow(hwnd_, enabled ? TRUE : FALSE);
  }
  bool IsEnabled() const override { return hwnd_ != nullptr && IsWindowEnabled(hwnd_) != FALSE; }

  void SetIcons(std::span<const std::uint8_t> iconFile) override {
    if (hwnd_ == nullptr) return;
    const struct {
      WPARAM which;
      int size;
    } kinds[] = {{ICON_BIG, GetSystemMetrics(SM_CXICON)}, {ICON_SMALL, GetSystemMetrics(SM_CXSMICON)}};
    for (const auto& kind : kinds) {
      HICON icon = IconFromFile(iconFile, kind.size);
      if (icon == nullptr) continue;
      // Kept until the destructor even when a later call sets new icons, because the window may
      // still be using the handle.
      icons_.push_back(icon);
      SendMessageW(hwnd_, WM_SETICON, kind.which, reinterpret_cast<LPARAM>(icon));
    }
  }

  void Activate() override {
    if (hwnd_ == nullptr) return;
    BringWindowToTop(hwnd_);
    SetActiveWindow(hwnd_);
    SetFocus(hwnd_);
  }

  void Show() override {
    if (hwnd_ == nullptr) return;
    // Positioned before it is shown, so it does not visibly jump. UpdateWindow then paints it at
    // once, without waiting for the message loop to run.
    CentreOver(hwnd_, GetWindow(hwnd_, GW_OWNER));
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetActiveWindow(hwnd_);
    SetFocus(hwnd_);
  }

  // Stays true once the request was made; nothing resets it. A modal dialog answers false, its
  // cancel reaching the handler as an ordinary command.
  bool CancelRequested() const override { return modeless_ && cancelRequested_; }

  void ShowInformation(WStringView text, WStringView caption) override {
    MessageBoxW(hwnd_, win32::ToWString(text).c_str(), win32::ToWString(caption).c_str(), MB_OK | MB_ICONINFORMATION);
  }

 private:
  // The window procedure for both kinds. TRUE means the message was handled, FALSE leaves it to
  // the dialog manager.
  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<Win32Dialog*>(lparam);
      // Stored before the handler is called, because the changes it makes to controls send
      // messages back through this procedure, which finds its object here.
      SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
      self->hwnd_ = hwnd;
      self->initialised_ = true;
      if (self->modeless_) return TRUE;
      const bool focus = self->events_ != nullptr && self->events_->OnInitDialog(*self);
      // Centred at its size once the handler has chosen what it shows.
      CentreOver(hwnd, GetWindow(hwnd, GW_OWNER));
      // TRUE lets the dialog manager focus the default control; FALSE keeps the focus that the
      // handler has set.
      return focus ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Some messages, WM_SETFONT for one, arrive before WM_INITDIALOG, when no object is stored
    // yet.
    if (self == nullptr) return FALSE;
    if (self->modeless_) return self->ModelessMessage(message, wparam);
    // Events are dropped while the code itself is changing a control's text, and while the dialog
    // is disabled, so the handler is not entered in either state.
    if (self->events_ == nullptr || self->quiet_ > 0 || !IsWindowEnabled(hwnd)) return FALSE;
    switch (message) {
      case WM_COMMAND:
        self->events_->OnCommand(*self, LOWORD(wparam), HIWORD(wparam));
        return TRUE;
      case WM_HSCROLL:
        // A control sends its own handle with the message; zero means the window's own scroll bar,
        // which has no control id.
        if (lparam != 0) self->events_->OnHScroll(*self, GetDlgCtrlID(reinterpret_cast<HWND>(lparam)));
        return TRUE;
      case WM_NCDESTROY:
        self->hwnd_ = nullptr;
        return FALSE;
      default:
        return FALSE;
    }
  }

  // A modeless window's controls take no input; Escape and the close box only
  // mark the request to cancel (no message loop here calls IsDialogMessage, so
  // Escape arrives as the key itself).
  INT_PTR ModelessMessage(UINT message, WPARAM wparam) {
    // Closing is reported as handled, so the window remains until its owner sees CancelRequested
    // and destroys the object.
    const bool cancel = (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) ||
                        (message == WM_KEYDOWN && wparam == VK_ESCAPE) || message == WM_CLOSE;
    // Windows destroys an owned window together with its owner. Forgetting the handle here keeps
    // the destructor from destroying it a second time.
    if (message == WM_NCDESTROY) hwnd_ = nullptr;
    if (!cancel) return FALSE;
    cancelRequested_ = true;
    return TRUE;
  }

  // The first control with this id, or null. Controls without an id share kNoControlId, so that
  // value is refused rather than matched to whichever comes first.
  const DialogControl* Find(int id) const {
    if (id == kNoControlId) return nullptr;
    for (const DialogControl& control : template_.controls) {
      if (control.id == id) return &control;
    }
    return nullptr;
  }

  HWND Item(int id) const { return hwnd_ != nullptr && Find(id) != nullptr ? GetDlgItem(hwnd_, id) : nullptr; }

  // Checking the kind keeps list box messages away from other controls, where the same message
  // number can mean something else. Trackbar does likewise.
  HWND List(int id) const {
    const DialogControl* control = Find(id);
    return control != nullptr && control->kind == ControlKind::kListBox ? Item(id) : nullptr;
  }

  HWND Trackbar(int id) const {
    const DialogControl* control = Find(id);
    return control != nullptr && control->kind == ControlKind::kTrackbar ? Item(id) : nullptr;
  }

  bool IsRadioOrCheck(int id) const {
    const DialogControl* control = Find(id);
    return control != nullptr && Item(id) != nullptr &&
           (control->kind == ControlKind::kAutoRadioButton || control->kind == ControlKind::kAutoCheckBox);
  }

  // The lowest and highest id of the run of radio buttons that holds `id`.
  std::pair<int, int> RadioGroupOf(int id) const {
    // The id must exist in the template, which SetChecked has checked: the search below has no end
    // test.
    const auto& controls = template_.controls;
    std::size_t at = 0;
    while (controls[at].id != id) ++at;
    std::size_t begin = at;
    // Walks back to the button that starts the group, while the loop below walks forward to the
    // next start or another kind of control. For radio buttons 10 (starts a group), 11, 12 and 20
    // (starts a group), id 11 yields 10 and 12.
    while (begin > 0 && !controls[begin].startsGroup && controls[begin - 1].kind == ControlKind::kAutoRadioButton) {
      --begin;
    }
    std::size_t end = at + 1;
    while (end < controls.size() && !controls[end].startsGroup && controls[end].kind == ControlKind::kAutoRadioButton) {
      ++end;
    }
    // CheckRadioButton takes a range of ids, and template order need not be id order, so the
    // extremes are searched for.
    int first = id, last = id;
    for (std::size_t i = begin; i < end; ++i) {
      first = std::min(first, controls[i].id);
      last = std::max(last, controls[i].id);
    }
    return {first, last};
  }

  // Each control where the template placed it (client pixels), and the dialog's
  // frame as made: where ShowPane moves them from.
  struct Placed {
    HWND window;
    RECT box;
  };
  // Filled by the first ShowPane and matched to template_.controls by index, so the resource and
  // the template must list the controls in the same order.
  std::vector<Placed> placed_;
  RECT frame_{};
  const DialogTemplate& template_;
  DialogEvents* events_;
  HWND hwnd_ = nullptr;
  bool modeless_ = false;
  bool initialised_ = false;
  bool cancelRequested_ = false;
  // Above zero while SetControlText runs. The edit box's EN_CHANGE arrives before SetWindowTextW
  // returns, so Procedure sees the count and drops it.
  int quiet_ = 0;
  std::vector<HICON> icons_;
};

// Turns a window handle passed as a number into an owner. Zero, a negative number or a window that
// no longer exists gives null, and the dialog then opens without an owner.
HWND OwnerWindow(std::int64_t owner) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<std::intptr_t>(owner));
  return owner > 0 && IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace

std::optional<int> RunModalDialog(const DialogTemplate& dialog, DialogEvents& events, std::int64_t owner) {
  EnsureCommonControls();
  Win32Dialog window(dialog, &events);
  return window.RunModal(OwnerWindow(owner));
}

// The caller holds the window through the returned pointer, and releasing it closes the window. An
// owner that is not a Win32Dialog counts as none. Null when the window cannot be created.
std::unique_ptr<DialogWindow> CreateModelessDialog(const DialogTemplate& dialog, DialogWindow& owner) {
  EnsureCommonControls();
  auto* win32_owner = dynamic_cast<Win32Dialog*>(&owner);
  auto window = std::make_unique<Win32Dialog>(dialog, nullptr);
  if (!window->CreateModeless(win32_owner != nullptr ? win32_owner->hwnd() : nullptr)) return nullptr;
  return window;
}

// Gives nothing both when the user cancels and when the chooser fails at some step; the two are
// not told apart.
std::optional<WString> ChooseFolder(DialogWindow& owner, WStringView title, WStringView start) {
  auto* win32Owner = dynamic_cast<Win32Dialog*>(&owner);
  // The chooser is a COM object of the shell; COM stays for the thread's life once it is up.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::optional<WString> chosen;
  IFileOpenDialog* chooser = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&chooser)))) {
    // The chooser's default options are read first so that the new flags add to them instead of
    // replacing them.
    FILEOPENDIALOGOPTIONS options = 0;
    (void)chooser->GetOptions(&options);
    (void)chooser->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    (void)chooser->SetTitle(win32::ToWString(title).c_str());
    IShellItem* folder = nullptr;
    // A start folder that is empty or cannot be resolved is passed over, and the chooser opens
    // where it would by itself.
    if (!start.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(win32::ToWString(start).c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
      (void)chooser->SetFolder(folder);
      folder->Release();
    }
    IShellItem* result = nullptr;
    if (SUCCEEDED(chooser->Show(win32Owner != nullptr ? win32Owner->hwnd() : nullptr)) &&
        SUCCEEDED(chooser->GetResult(&result))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
        chosen = win32::FromWide(path, wcslen(path));
        // GetDisplayName hands over a string allocated by COM, which the caller has to free once
        // it is copied.
        CoTaskMemFree(path);
      }
      result->Release();
    }
    chooser->Release();
  }
  // Each successful CoInitializeEx needs its counterpart, including one that found COM already up.
  // A failed one, as when the thread uses another threading model, must not be balanced. The
  // chooser has to be released before this point.
  if (SUCCEEDED(com)) CoUninitialize();
  return chosen;
}

void SetWaitCursor(bool wait) {
  // The cast is needed because the IDC_ macros have the 8-bit string type unless UNICODE is
  // defined. The shape lasts until a window sets another cursor, typically at the next mouse move
  // it handles.
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(wait ? IDC_WAIT : IDC_ARROW)));
}

}  // namespace platform
