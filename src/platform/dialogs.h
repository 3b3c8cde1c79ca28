#pragma once
// Dialog windows built from a template of controls and driven by control id,
// the way the dialog procedures of the core expect: a modal run with its own
// loop, a modeless window, the information message box and the wait cursor.
//
// The template gives kinds, texts (with "&" mnemonics) and placements in dialog
// units; a backend lays the controls out in the desktop's own style and uses
// the placements only to find which controls share a frame or a row. All calls
// are made on the thread that runs the dialogs.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/text.h"

namespace platform {

enum class ControlKind {
  kPushButton,
  kDefaultPushButton,  // Enter anywhere but on another push button presses it
  kAutoRadioButton,    // checks itself when clicked; one radio group per run of buttons
  kAutoCheckBox,
  kEdit,               // one line of text
  kPasswordEdit,       // one line of text shown as dots (a secret)
  kListBox,            // a list of lines, any number of them selected at once
  kTrackbar,           // horizontal slider of whole numbers
  kGroupBox,           // a labelled frame around the controls placed inside it
  kStatic,             // one line of text
};

inline constexpr int kNoControlId = -1;
inline constexpr int kIdOk = 1;      // the OK button, also Enter
inline constexpr int kIdCancel = 2;  // the Cancel button, also Escape and the close box
inline constexpr int kButtonClicked = 0;  // notification of a button click (BN_CLICKED)

struct DialogControl {
  int id = kNoControlId;
  ControlKind kind = ControlKind::kStatic;
  WStringView text;  // "&x" marks x as the mnemonic, "&&" is a literal "&"
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  bool disabled = false;
  bool startsGroup = false;  // starts a new radio group
  // 0: always shown. Otherwise one of several panes that share a place in the
  // dialog, of which ShowPane shows one at a time; a control belongs to the group
  // box around it only when both are of the same pane.
  int pane = 0;
};

struct DialogTemplate {
  int resourceId = 0;
  WStringView caption;  // empty: a borderless window without caption
  int width = 0, height = 0;  // dialog units
  std::span<const DialogControl> controls;  // in tab order
};

class DialogWindow;

// What a dialog procedure handles. Called on the dialog's thread, never while
// the dialog is being destroyed.
class DialogEvents {
 public:
  // Once, before the dialog is shown; true lets the backend give the initial focus.
  virtual bool OnInitDialog(DialogWindow& dialog) = 0;
  // A button click (kButtonClicked) from the control `id`; kIdOk and kIdCancel also
  // come from Enter, Escape and the close box. Never sent while the dialog is disabled.
  virtual void OnCommand(DialogWindow& dialog, int id, int notification) = 0;
  // The user moved the trackbar `id`; sent for every step, also while dragging.
  virtual void OnHScroll(DialogWindow& dialog, int id) = 0;

 protected:
  ~DialogEvents() = default;
};

// A live dialog. Calls with an id the template does not have, or for a kind that
// has no such property, do nothing and read as false, 0 or empty. Setting a
// state from the program sends no notification.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;

  // Check state of a radio button or check box.
  [[nodiscard]] virtual bool IsChecked(int id) const = 0;
  // Checking a radio button unchecks the others of its group.
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  virtual void FocusControl(int id) = 0;
  // Whole text of an edit box, static text or button (mnemonic marks removed).
  [[nodiscard]] virtual WString ControlText(int id) const = 0;
  virtual void SetControlText(int id, WStringView text) = 0;

  // Trackbar range; the position is clamped into it.
  virtual void SetTrackbarRange(int id, int min, int max) = 0;
  // Step of PageUp and PageDown.
  virtual void SetTrackbarPageSize(int id, int page) = 0;
  // A mark every `frequency` positions from the minimum.
  virtual void SetTrackbarTickFrequency(int id, int frequency) = 0;
  // Position, clamped to the range.
  virtual void SetTrackbarPos(int id, int position) = 0;
  [[nodiscard]] virtual int TrackbarPos(int id) const = 0;

  // The lines of a list box, replacing those it had (none selected).
  virtual void SetListItems(int id, std::span<const WString> items) = 0;
  [[nodiscard]] virtual std::vector<WString> ListItems(int id) const = 0;
  // Indexes of the selected lines, in order.
  [[nodiscard]] virtual std::vector<int> SelectedListItems(int id) const = 0;
  // Selects or deselects one line; an index out of range does nothing.
  virtual void SetListItemSelected(int id, int index, bool selected) = 0;

  // Shows the controls of `pane` and hides those of every other pane (0 hides
  // them all); the controls of pane 0 stay as they are.
  virtual void ShowPane(int pane) = 0;

  // Ends a modal run with `result` once the current handler returns; ignored
  // for a modeless window.
  virtual void EndDialog(int result) = 0;
  // The whole window takes input or not (EnableWindow).
  virtual void Enable(bool enabled) = 0;
  [[nodiscard]] virtual bool IsEnabled() const = 0;
  // Big and small window icons from the bytes of an icon file (.ico), each at
  // the desktop's size for it; bytes that do not decode leave the icons as they are.
  virtual void SetIcons(std::span<const std::uint8_t> iconFile) = 0;
  // Raises the window, makes it the active one and gives it the keyboard focus.
  virtual void Activate() = 0;
  // Shows a modeless window centred on its owner, inside the work area, and
  // makes it the active one.
  virtual void Show() = 0;
  // A modeless window: true once the user has pressed Escape in it or its close
  // box (IDCANCEL); the window stays until it is destroyed. Always false for a
  // modal dialog, whose Escape and close box reach OnCommand as kIdCancel.
  [[nodiscard]] virtual bool CancelRequested() const { return false; }
  // A modal message box owned by this window with an information icon and an
  // OK button; returns when the user has dismissed it, with this window active again.
  virtual void ShowInformation(WStringView text, WStringView caption) = 0;
};

// Runs the dialog modally until a handler calls EndDialog, and returns that
// result. `owner` is a native window (an X11 window id here) or 0 for none; an
// owner that does not exist counts as none. The dialog is centred on the owner,
// else on the work area of the desktop. Nothing when no display can be opened.
[[nodiscard]] std::optional<int> RunModalDialog(const DialogTemplate& dialog, DialogEvents& events,
                                                std::int64_t owner);

// Creates a hidden modeless window owned by `owner`; its controls take no input
// of their own. Destroying the object closes the window. Null when no display.
[[nodiscard]] std::unique_ptr<DialogWindow> CreateModelessDialog(const DialogTemplate& dialog,
                                                                 DialogWindow& owner);

// The platform's folder chooser, modal over `owner`, opened at `start` (when it
// exists); the chosen folder, or nothing when the user cancelled.
[[nodiscard]] std::optional<WString> ChooseFolder(DialogWindow& owner, WStringView title, WStringView start);

// The wait cursor (true) or the normal arrow (false) over every window of the program.
void SetWaitCursor(bool wait);

}  // namespace platform
