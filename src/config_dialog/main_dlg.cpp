#include "config_dialog/main_dlg.h"

#include <string>
#include <utility>

#include "config_dialog/dialog_templates.h"
#include "platform/texts.h"
#include "resources/resources.h"

using namespace config_dialog;

namespace {

// The trackbar is the delay in seconds, one step a second.
constexpr int kDelayMin = kMinDelaySeconds;
constexpr int kDelayMax = kMaxDelaySeconds;
constexpr int kDelayPage = 9;       // PageUp and PageDown move this many seconds
constexpr int kDelayTickEvery = 3;  // a mark every three seconds

// The program's icon, for the dialog's title bar and the task list.
constexpr int kIconResource = 128;

constexpr char16_t kDelayLabelPrefix[] = u"Показывать каждую фотографию ";
constexpr char16_t kDelayLabelSuffix[] = u" сек.";

}  // namespace

CMainDlg::CMainDlg(CollectionCheckFactory check) : check_(std::move(check)) {}

std::optional<int> CMainDlg::DoModal(std::int64_t owner) {
  std::optional<int> result = platform::RunModalDialog(MainDialogTemplate(), *this, owner);
  dialog_ = nullptr;
  return result;
}

bool CMainDlg::OnInitDialog(platform::DialogWindow& dialog) {
  // Centring is the backend's, and its layout spaces the check boxes
  // evenly by itself.
  dialog_ = &dialog;
  dialog.SetIcons(resources::Find(kIconResource, "ICON"));
  if (settings.collection == CollectionKind::new_) {
    dialog.SetChecked(kIdNewRadio, true);
  } else if (settings.collection == CollectionKind::user) {
    dialog.SetChecked(kIdUserRadio, true);
    dialog.EnableControl(kIdLoginEdit, true);
  } else {
    dialog.SetChecked(kIdTopRadio, true);
  }
  dialog.SetControlText(kIdLoginEdit, settings.login);
  dialog.SetChecked(kIdAutodownloadCheck, settings.autodownload);
  dialog.SetChecked(kIdProxyCheck, settings.autoproxy);
  dialog.SetTrackbarRange(kIdDelayTrackbar, kDelayMin, kDelayMax);
  dialog.SetTrackbarPageSize(kIdDelayTrackbar, kDelayPage);
  dialog.SetTrackbarPos(kIdDelayTrackbar, settings.delay);
  dialog.SetTrackbarTickFrequency(kIdDelayTrackbar, kDelayTickEvery);
  dialog.SetChecked(kIdStretchCheck, settings.stretch);
  dialog.SetChecked(kIdPerMonitorCheck, settings.permonitor);
  dialog.SetChecked(kIdSoftBackgroundCheck, settings.softbackground);
  dialog.SetChecked(kIdCaptionCheck, settings.caption);
  UpdateDelayLabel();
  return true;
}

void CMainDlg::OnTerminationRequest() {
  terminated_ = true;
  if (dialog_ != nullptr) dialog_->EndDialog(kDialogCancelled);
}

void CMainDlg::OnCommand(platform::DialogWindow& dialog, int id, int notification) {
  dialog_ = &dialog;
  if (id == platform::kIdOk || id == platform::kIdCancel) {
    OnCloseCommand(id);
  } else if (notification == platform::kButtonClicked && id >= kIdTopRadio && id <= kIdUserRadio) {
    OnCollectionClicked(id);
  } else if (notification == platform::kButtonClicked &&
             (id == kIdStretchCheck || id == kIdProxyCheck || id == kIdAutodownloadCheck ||
              id == kIdPerMonitorCheck || id == kIdSoftBackgroundCheck || id == kIdCaptionCheck)) {
    OnOptionClicked(id);
  }
}

void CMainDlg::OnHScroll(platform::DialogWindow& dialog, int id) {
  dialog_ = &dialog;
  OnScroll(id);
}

void CMainDlg::UpdateDelayLabel() {
  platform::WString text(platform::Localized(kDelayLabelPrefix));
  text += platform::WidenAscii(std::to_string(settings.delay));
  text += platform::Localized(kDelayLabelSuffix);
  dialog_->SetControlText(kIdDelayLabel, text);
}

void CMainDlg::OnCollectionClicked(int id) {
  if (!dialog_->IsChecked(id)) return;
  if (id == kIdUserRadio) {
    settings.collection = CollectionKind::user;
    dialog_->EnableControl(kIdLoginEdit, true);
    dialog_->FocusControl(kIdLoginEdit);
  } else {
    settings.collection = id == kIdNewRadio ? CollectionKind::new_ : CollectionKind::top;
    dialog_->EnableControl(kIdLoginEdit, false);
  }
}

void CMainDlg::OnOptionClicked(int id) {
  bool checked = dialog_->IsChecked(id);
  if (id == kIdStretchCheck) {
    settings.stretch = checked;
  } else if (id == kIdProxyCheck) {
    settings.autoproxy = checked;
  } else if (id == kIdAutodownloadCheck) {
    settings.autodownload = checked;
  } else if (id == kIdPerMonitorCheck) {
    settings.permonitor = checked;
  } else if (id == kIdSoftBackgroundCheck) {
    settings.softbackground = checked;
  } else if (id == kIdCaptionCheck) {
    settings.caption = checked;
  }
}

void CMainDlg::OnScroll(int id) {
  if (id != kIdDelayTrackbar) return;
  settings.delay = dialog_->TrackbarPos(kIdDelayTrackbar);
  UpdateDelayLabel();
}

void CMainDlg::OnCloseCommand(int id) {
  if (id != platform::kIdOk) {
    dialog_->EndDialog(kDialogCancelled);
    return;
  }
  const platform::WString loginBefore = settings.login;
  platform::WString typed = dialog_->ControlText(kIdLoginEdit);
  // A change of letter case alone keeps the stored spelling.
  if (settings.collection == CollectionKind::user && !platform::EqualsIgnoreCase(typed, settings.login)) {
    settings.login = typed;
  }
  // The check always fetches the feed, whatever the user chose for later runs.
  const bool autodownload = settings.autodownload;
  settings.autodownload = true;
  const CheckOutcome outcome = CheckCollection(*dialog_, settings, check_);
  settings.autodownload = autodownload;
  if (terminated_) {
    // Ended from outside during the check: as Cancel, whatever the check found.
    dialog_->EndDialog(kDialogCancelled);
    return;
  }
  if (outcome == CheckOutcome::cancelled) {
    // Back to the dialog as it was before OK; nothing is saved.
    settings.login = loginBefore;
    return;
  }
  if (outcome != CheckOutcome::fetched && settings.collection == CollectionKind::user) {
    // A login can only be judged by a service that answered.
    const char16_t* text = outcome == CheckOutcome::unreachable ? kServiceUnreachableText : kUnknownUserText;
    dialog_->ShowInformation(platform::Localized(text), platform::Localized(kUnknownUserCaption));
    dialog_->FocusControl(kIdLoginEdit);
    return;
  }
  settings.Save();
  dialog_->EndDialog(kDialogSaved);
}
