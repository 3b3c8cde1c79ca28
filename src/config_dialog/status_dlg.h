#pragma once
// The please-wait window shown over the settings dialog while a feed is fetched.

#include <memory>

#include "platform/dialogs.h"

class CStatusDlg {
 public:
  // Creates the hidden window owned by `owner`; none when there is no display.
  explicit CStatusDlg(platform::DialogWindow& owner);
  ~CStatusDlg();
  CStatusDlg(const CStatusDlg&) = delete;
  CStatusDlg& operator=(const CStatusDlg&) = delete;

  // Shows the window centred on its owner, inside the work area.
  void Show();
  // True once the user has pressed Escape or the close box of the shown window.
  [[nodiscard]] bool CancelRequested() const;
  // Closes the window; nothing when it is already closed.
  void Destroy();

 private:
  std::unique_ptr<platform::DialogWindow> window_;
};
