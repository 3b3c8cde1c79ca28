/*
 * Forwards to a window that may be absent, because none was created or Destroy released it; Show
 * then does nothing and CancelRequested answers false.
 */
#include "config_dialog/status_dlg.h"

#include "config_dialog/dialog_templates.h"

CStatusDlg::CStatusDlg(platform::DialogWindow& owner)
    : window_(platform::CreateModelessDialog(config_dialog::StatusDialogTemplate(), owner)) {}

CStatusDlg::~CStatusDlg() = default;

void CStatusDlg::Show() {
  if (window_ != nullptr) window_->Show();
}

bool CStatusDlg::CancelRequested() const { return window_ != nullptr && window_->CancelRequested(); }

void CStatusDlg::Destroy() { window_.reset(); }
