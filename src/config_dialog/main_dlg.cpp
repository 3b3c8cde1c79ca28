/*
 * Fills the settings dialog from the loaded settings, lets clicks and trackbar moves change the
 * same settings object, and saves it when OK goes through. Text fields and list selections are not
 * followed while they change; they are read when OK or the album button is pressed. OK works in a
 * fixed order: source fields, login, the check, a changed Immich key, then Save, and a refusal on
 * the way leaves the dialog open with nothing saved. Handlers reach the window through dialog_,
 * and after each check they look at terminated_ before the outcome.
 */
#include "config_dialog/main_dlg.h"

#include <algorithm>
#include <string>
#include <utility>

#include "config_dialog/album_list_check.h"
#include "config_dialog/dialog_templates.h"
#include "platform/folders.h"
#include "platform/secret_store.h"
#include "settings/saver_settings.h"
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

// Both halves are looked up separately and joined around the number, so the space at the inner end
// of each is part of the text.
constexpr char16_t kDelayLabelPrefix[] = u"Показывать каждую фотографию ";
constexpr char16_t kDelayLabelSuffix[] = u" сек.";

// The source radio buttons and their panes, in the order of SourceKind.
struct SourceChoice {
  SourceKind kind;
  int radio;
  int pane;
};
constexpr SourceChoice kSourceChoices[] = {
    {SourceKind::service, kIdServiceSourceRadio, kServicePane},
    {SourceKind::folders, kIdFoldersSourceRadio, kFoldersPane},
    {SourceKind::immich, kIdImmichSourceRadio, kImmichPane},
    {SourceKind::feed, kIdFeedSourceRadio, kFeedPane},
};

const SourceChoice& ChoiceOf(SourceKind kind) {
  for (const SourceChoice& choice : kSourceChoices) {
    if (choice.kind == kind) return choice;
  }
  // A kind without a row gets the first one, the photo service, so the caller always has a radio
  // button to mark and a pane to show. The photo service must therefore stay first in the table.
  return kSourceChoices[0];
}

// The user's Immich key, and whether a secret store answered for it (else the
// settings layer keeps the key in the per-user store, which only the user reads).
struct KeptKey {
  std::string value;
  bool storeAnswers = true;
};
// The secret store is asked directly first, because its status tells whether a store answers at
// all. Without a key from there LoadImmichKey is tried, and its value counts only with status ok.
// A store that answers but holds no key still gives storeAnswers true; only the status unavailable
// makes it false.
KeptKey LoadKeptKey() {
  platform::SecretLookup direct = platform::LookupSecret(platform::kImmichKeySecret);
  if (direct.status == platform::SecretStatus::ok) return {std::move(direct.value), true};
  platform::SecretLookup kept = LoadImmichKey();
  return {kept.status == platform::SecretStatus::ok ? std::move(kept.value) : std::string(),
          direct.status != platform::SecretStatus::unavailable};
}

// Spaces around a typed address or key are no part of it.
platform::WString Trimmed(platform::WStringView text) {
  const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  // For text of blanks alone begin runs up to end, the second loop has nothing left to do, and the
  // result is empty.
  std::size_t begin = 0, end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  return platform::WString(text.substr(begin, end - begin));
}

bool IsWebAddress(platform::WStringView text) {
  const auto startsWith = [&](platform::WStringView prefix) {
    return text.size() > prefix.size() && platform::EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
  };
  return startsWith(u"http://") || startsWith(u"https://");
}

// The permission a refusal names ("... the permission asset.read"), else empty.
platform::WString PermissionOf(const std::string& detail) {
  constexpr std::string_view kMarker = "permission ";
  // The last marker counts, and everything after it is taken as the permission's name, up to the
  // end of the detail.
  const std::size_t at = detail.rfind(kMarker);
  if (at == std::string::npos) return {};
  return platform::Utf8ToWide(detail.substr(at + kMarker.size()));
}

}  // namespace

CMainDlg::CMainDlg(CollectionCheckFactory check) : check_(std::move(check)) {}

std::optional<int> CMainDlg::DoModal(std::int64_t owner) {
  std::optional<int> result = platform::RunModalDialog(MainDialogTemplate(), *this, owner);
  // Cleared so that a termination request after the run finds no window to end.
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
    // Only this branch enables the login field; the other two leave it as the template has it.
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

  const SourceChoice& choice = ChoiceOf(settings.source);
  dialog.SetChecked(choice.radio, true);
  dialog.ShowPane(choice.pane);
  // A copy: the Pictures folder offered below goes into the list only. It enters the settings
  // through TakeSourceFields, if the user presses OK with folders as the source.
  std::vector<platform::WString> folders = settings.folders;
  if (folders.empty()) {
    // A first choice of folders offers the user's own pictures.
    if (std::optional<platform::WString> pictures = platform::PicturesFolder()) folders.push_back(*pictures);
  }
  dialog.SetListItems(kIdFolderList, folders);
  dialog.SetControlText(kIdImmichServerEdit, settings.immichServer);
  dialog.SetControlText(kIdImmichShareEdit, settings.immichShare);
  // Before the server is asked only the ids are known, so each stands as its own line. ShowAlbums
  // then selects them, which matters because OK rebuilds the choice from the selected rows:
  // without this, OK would drop the saved albums.
  for (const platform::WString& id : settings.immichAlbums) albums_.push_back({id, id});
  ShowAlbums();
  dialog.SetControlText(kIdFeedUrlEdit, settings.feedUrl);
  // With another source saved, the key waits until OnSourceClicked first shows the Immich fields.
  if (settings.source == SourceKind::immich) ShowKeptKey();
  return true;
}

void CMainDlg::ShowKeptKey() {
  // Asked once, when the Immich fields are first shown: each ask may wait for the store.
  if (keyAsked_) return;
  keyAsked_ = true;
  KeptKey kept = LoadKeptKey();
  // A key already in the settings wins over the kept one and is shown in the field. keyLoaded_
  // still holds the kept one, so OK can see that the two differ and store the field's key.
  if (settings.immichKey.empty()) settings.immichKey = kept.value;
  keyLoaded_ = kept.value;
  dialog_->SetControlText(kIdImmichKeyEdit, platform::Utf8ToWide(settings.immichKey));
  if (!kept.storeAnswers) {
    dialog_->SetControlText(kIdImmichKeyStoreLabel, platform::Localized(kNoSecretStoreText));
    noStoreShown_ = true;
  }
}

void CMainDlg::OnTerminationRequest() {
  // The flag outlasts the call to EndDialog: a handler still inside CheckCollection reads it on
  // return and stops there, so a check that succeeds late cannot lead to a save.
  terminated_ = true;
  if (dialog_ != nullptr) dialog_->EndDialog(kDialogCancelled);
}

// Both radio groups are recognised by id range, 1000 to 1002 for the collection and 1012 to 1015
// for the source, so their ids must stay consecutive and no other control may get an id inside. OK
// and Cancel are taken with whatever notification they carry, the other controls only when
// clicked.
void CMainDlg::OnCommand(platform::DialogWindow& dialog, int id, int notification) {
  dialog_ = &dialog;
  if (id == platform::kIdOk || id == platform::kIdCancel) {
    OnCloseCommand(id);
  } else if (notification == platform::kButtonClicked && id >= kIdTopRadio && id <= kIdUserRadio) {
    OnCollectionClicked(id);
  } else if (notification == platform::kButtonClicked && id >= kIdServiceSourceRadio && id <= kIdFeedSourceRadio) {
    OnSourceClicked(id);
  } else if (notification == platform::kButtonClicked && id == kIdAddFolderButton) {
    OnAddFolder();
  } else if (notification == platform::kButtonClicked && id == kIdRemoveFolderButton) {
    OnRemoveFolders();
  } else if (notification == platform::kButtonClicked && id == kIdImmichAlbumsButton) {
    OnListAlbums();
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

// The number comes from settings.delay, not from the trackbar, so a handler must store the new
// delay before calling this.
void CMainDlg::UpdateDelayLabel() {
  platform::WString text(platform::Localized(kDelayLabelPrefix));
  text += platform::WidenAscii(std::to_string(settings.delay));
  text += platform::Localized(kDelayLabelSuffix);
  dialog_->SetControlText(kIdDelayLabel, text);
}

// The collection changes at once, but the login is read only on OK. Leaving the user feed disables
// the login field without touching its text.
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
  // The new state is read from the control, not made by flipping the field, so the two cannot
  // drift apart.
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
    // The handlers have already changed the settings object; leaving without Save is what discards
    // those changes.
    dialog_->EndDialog(kDialogCancelled);
    return;
  }
  // Must come before the check, which is given the settings and not the controls.
  if (!TakeSourceFields()) return;
  // Kept for a cancelled check, which puts the old login back. A refused login stays in the
  // settings, and the next OK compares the field with it.
  const platform::WString loginBefore = settings.login;
  // With "Anna" stored, typing "anna" keeps "Anna", while "Ann" replaces it. The field is ignored
  // unless the user feed is chosen.
  platform::WString typed = dialog_->ControlText(kIdLoginEdit);
  // A change of letter case alone keeps the stored spelling.
  if (settings.collection == CollectionKind::user && !platform::EqualsIgnoreCase(typed, settings.login)) {
    settings.login = typed;
  }
  // The check always fetches the feed, whatever the user chose for later runs.
  const bool autodownload = settings.autodownload;
  settings.autodownload = true;
  SourceOutcome problem;
  const CheckOutcome outcome = CheckCollection(*dialog_, settings, check_, &problem);
  // Put back before the first return below, so the forced value reaches neither Save nor the
  // dialog's later work.
  settings.autodownload = autodownload;
  // Tested before the cancelled outcome, because that one keeps the dialog open and a termination
  // request must end it.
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
  if (outcome != CheckOutcome::fetched && settings.source != SourceKind::service) {
    // ShowProblem gives none the same text as noPhotos, so an unreachable source without a stated
    // reason would be reported as one without photos.
    if (outcome == CheckOutcome::unreachable && problem.problem == SourceProblem::none) {
      problem.problem = SourceProblem::unreachable;
    }
    ShowProblem(problem);
    return;
  }
  // With no shared link, TakeSourceFields has let the fields pass only with a server address and a
  // key, so the key is not empty here. With a link the key is not stored at this point.
  if (settings.source == SourceKind::immich && settings.immichShare.empty() && settings.immichKey != keyLoaded_) {
    // The secret store, else the per-user store; said once, on the key's line or here.
    if (SaveImmichKey(settings.immichKey) == platform::SecretStatus::unavailable && !noStoreShown_) {
      ShowMessage(platform::Localized(kNoSecretStoreText));
    }
  }
  // Also reached when the check of the photo service's top or new feed failed: neither refusal
  // above covers that case, so the settings are saved all the same.
  settings.Save();
  dialog_->EndDialog(kDialogSaved);
}

// Only the visible pane and settings.source change. What was typed in the other panes is neither
// read nor cleared, so the user can switch back and forth before OK.
void CMainDlg::OnSourceClicked(int id) {
  if (!dialog_->IsChecked(id)) return;
  for (const SourceChoice& choice : kSourceChoices) {
    if (choice.radio != id) continue;
    settings.source = choice.kind;
    dialog_->ShowPane(choice.pane);
    if (choice.kind == SourceKind::immich) ShowKeptKey();
  }
}

void CMainDlg::OnAddFolder() {
  std::vector<platform::WString> folders = dialog_->ListItems(kIdFolderList);
  // A full list ignores the button before the chooser opens.
  if (folders.size() >= kMaxSourceEntries) return;
  // The chooser starts at the last folder of the list, or at the Pictures folder when the list is
  // empty.
  platform::WString start = folders.empty() ? platform::PicturesFolder().value_or(u"") : folders.back();
  std::optional<platform::WString> chosen =
      platform::ChooseFolder(*dialog_, platform::Localized(kChooseFolderTitle), start);
  if (!chosen || chosen->empty()) return;
  // A folder already listed is not added twice; the paths are compared exactly.
  if (std::find(folders.begin(), folders.end(), *chosen) == folders.end()) folders.push_back(*chosen);
  dialog_->SetListItems(kIdFolderList, folders);
}

void CMainDlg::OnRemoveFolders() {
  std::vector<platform::WString> folders = dialog_->ListItems(kIdFolderList);
  const std::vector<int> selected = dialog_->SelectedListItems(kIdFolderList);
  // Erased from the back so that the remaining indexes stay right. With A, B, C, D and rows 0 and
  // 2 selected, C goes first, then A, leaving B and D; from the front, A would go first and row 2
  // would then be D. This relies on the selection being in ascending order.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (*it >= 0 && static_cast<std::size_t>(*it) < folders.size()) folders.erase(folders.begin() + *it);
  }
  dialog_->SetListItems(kIdFolderList, folders);
}

void CMainDlg::ShowAlbums() {
  std::vector<platform::WString> lines;
  for (const ListedAlbum& album : albums_) lines.push_back(album.line);
  dialog_->SetListItems(kIdImmichAlbumList, lines);
  // Row i of the list is albums_[i], and the handlers that read the selection turn rows back into
  // ids by that rule, so the list must be filled from albums_ alone. A chosen id that is not in
  // albums_ gets no row, and the next reading of the selection drops it.
  for (std::size_t i = 0; i < albums_.size(); ++i) {
    const bool chosen = std::find(settings.immichAlbums.begin(), settings.immichAlbums.end(), albums_[i].id) !=
                        settings.immichAlbums.end();
    if (chosen) dialog_->SetListItemSelected(kIdImmichAlbumList, static_cast<int>(i), true);
  }
}

void CMainDlg::OnListAlbums() {
  // The choice so far survives the new list.
  std::vector<platform::WString> chosen;
  for (int index : dialog_->SelectedListItems(kIdImmichAlbumList)) {
    if (index >= 0 && static_cast<std::size_t>(index) < albums_.size()) chosen.push_back(albums_[index].id);
  }
  settings.immichAlbums = chosen;
  // Server and key go into the settings first, because the album check below gets the settings and
  // not the controls.
  settings.immichServer = Trimmed(dialog_->ControlText(kIdImmichServerEdit));
  settings.immichKey = platform::WideToUtf8(Trimmed(dialog_->ControlText(kIdImmichKeyEdit)));
  if (!Trimmed(dialog_->ControlText(kIdImmichShareEdit)).empty()) {
    ShowMessage(platform::Localized(kSharedLinkAlbumText));
    return;
  }
  if (!IsWebAddress(settings.immichServer) || settings.immichKey.empty()) {
    ShowMessage(platform::Localized(kNoServerText));
    // The focus goes to the key only when the address is good and the key is missing; in every
    // other case the address has to be put right first.
    dialog_->FocusControl(settings.immichKey.empty() && IsWebAddress(settings.immichServer) ? kIdImmichKeyEdit
                                                                                              : kIdImmichServerEdit);
    return;
  }
  std::vector<immich::Album> found;
  SourceOutcome problem;
  // Runs through the same CheckCollection as OK, but with a check that fills found with albums.
  // found is read only after the outcome fetched.
  const CheckOutcome outcome = CheckCollection(*dialog_, settings, AlbumListCheckFactory(&found), &problem);
  if (terminated_) {
    dialog_->EndDialog(kDialogCancelled);
    return;
  }
  if (outcome == CheckOutcome::cancelled) return;
  if (outcome != CheckOutcome::fetched) {
    // Left at none, the message would say that there are no photos, which a failed request for
    // albums cannot tell.
    if (problem.problem == SourceProblem::none) problem.problem = SourceProblem::unreachable;
    ShowProblem(problem);
    return;
  }
  // The old albums are dropped only now, so a failed or cancelled request leaves albums_ and the
  // visible list in step.
  albums_.clear();
  for (const immich::Album& album : found) {
    // An album "Summer" with 12 photos is shown as "Summer (12)"; one without a name shows its id
    // instead.
    platform::WString line = platform::Utf8ToWide(album.name.empty() ? album.id : album.name);
    line += u" (" + platform::WidenAscii(std::to_string(album.photos)) + u")";
    albums_.push_back({platform::Utf8ToWide(album.id), line});
  }
  ShowAlbums();
}

// Reads the controls of the chosen source only; the settings of the others stay as they were. The
// photo service has no branch and passes, as its login is taken in OnCloseCommand. Values are
// stored before they are tested, so a refusal leaves them in the settings, unsaved.
bool CMainDlg::TakeSourceFields() {
  if (settings.source == SourceKind::folders) {
    settings.folders = dialog_->ListItems(kIdFolderList);
    if (settings.folders.size() > kMaxSourceEntries) settings.folders.resize(kMaxSourceEntries);
    if (settings.folders.empty()) {
      ShowMessage(platform::Localized(kNoFolderText));
      dialog_->FocusControl(kIdAddFolderButton);
      return false;
    }
  } else if (settings.source == SourceKind::immich) {
    settings.immichServer = Trimmed(dialog_->ControlText(kIdImmichServerEdit));
    settings.immichShare = Trimmed(dialog_->ControlText(kIdImmichShareEdit));
    settings.immichKey = platform::WideToUtf8(Trimmed(dialog_->ControlText(kIdImmichKeyEdit)));
    settings.immichAlbums.clear();
    for (int index : dialog_->SelectedListItems(kIdImmichAlbumList)) {
      if (index >= 0 && static_cast<std::size_t>(index) < albums_.size()) {
        settings.immichAlbums.push_back(albums_[index].id);
      }
    }
    // Either way in is enough: a server address together with a key, or a shared link alone. With
    // a valid link, a missing key or a malformed server address does not matter.
    const bool byKey = IsWebAddress(settings.immichServer) && !settings.immichKey.empty();
    if (!byKey && !IsWebAddress(settings.immichShare)) {
      ShowMessage(platform::Localized(kNoServerText));
      dialog_->FocusControl(kIdImmichServerEdit);
      return false;
    }
  } else if (settings.source == SourceKind::feed) {
    settings.feedUrl = Trimmed(dialog_->ControlText(kIdFeedUrlEdit));
    if (!IsWebAddress(settings.feedUrl)) {
      ShowMessage(platform::Localized(kNoFeedUrlText));
      dialog_->FocusControl(kIdFeedUrlEdit);
      return false;
    }
  }
  return true;
}

void CMainDlg::ShowMessage(platform::WStringView text) {
  // The caption named after the unknown user is the title of all message boxes of this dialog.
  dialog_->ShowInformation(text, platform::Localized(kUnknownUserCaption));
}

void CMainDlg::ShowProblem(const SourceOutcome& problem) {
  const bool folders = settings.source == SourceKind::folders;
  platform::WString text;
  // The focus starts at the main field of the source; the cases below move it only when the key or
  // the chosen album is at fault.
  int focus = folders ? kIdFolderList : settings.source == SourceKind::feed ? kIdFeedUrlEdit : kIdImmichServerEdit;
  switch (problem.problem) {
    case SourceProblem::none:
    case SourceProblem::noPhotos:
      text = platform::Localized(folders                                ? kNoPhotosInFoldersText
                                 : settings.source == SourceKind::feed ? kNotPhotoFeedText
                                                                       : kNoImmichPhotosText);
      break;
    case SourceProblem::unreachable:
      text = platform::Localized(folders ? kFoldersUnreadableText : kServerUnreachableText);
      break;
    case SourceProblem::wrongKey:
      text = platform::Localized(kWrongKeyText);
      focus = kIdImmichKeyEdit;
      break;
    case SourceProblem::missingPermission:
      // The permission's name is appended directly, so a translation of the text must keep its
      // ending of a colon and a space.
      text = platform::WString(platform::Localized(kMissingPermissionText)) + PermissionOf(problem.detail);
      focus = kIdImmichKeyEdit;
      break;
    case SourceProblem::albumGone:
      text = platform::Localized(kAlbumGoneText);
      focus = kIdImmichAlbumList;
      break;
    case SourceProblem::notPhotoFeed:
      text = platform::Localized(kNotPhotoFeedText);
      break;
  }
  ShowMessage(text);
  dialog_->FocusControl(focus);
}
