#pragma once
// The settings dialog: the photo feed (with the login of the user feed), the
// delay of each photo and six options. OK fetches the chosen feed before the
// settings are saved; a user feed that yields nothing is refused with a message.

#include <cstdint>
#include <optional>

#include "config_dialog/check_collection.h"
#include "platform/dialogs.h"
#include "settings/saver_settings.h"

// Texts of the refused login's message box.
inline constexpr char16_t kUnknownUserText[] = u"Такого пользователя не существует или у него нет публичных фото.";
inline constexpr char16_t kServiceUnreachableText[] =
    u"Фотосервис не ответил. Проверьте подключение к сети и попробуйте ещё раз.";
inline constexpr char16_t kUnknownUserCaption[] = u"Заставка Тарвик.Люметта";

// Results of the dialog.
inline constexpr int kDialogSaved = platform::kIdOk;
inline constexpr int kDialogCancelled = platform::kIdCancel;

class CMainDlg final : public platform::DialogEvents {
 public:
  // Loads the settings. `check` runs the feed check on OK (the photo storage in
  // check mode unless a test passes another).
  explicit CMainDlg(CollectionCheckFactory check = PhotoStorageCheckFactory());

  // Runs the dialog modally, owned by the native window `owner` (0: none); the
  // result (kDialogSaved or kDialogCancelled), nothing when no display is there.
  [[nodiscard]] std::optional<int> DoModal(std::int64_t owner);

  // A request from outside to end the program (SIGTERM): the dialog ends as
  // Cancel does and nothing is saved, also when OK's feed check is running.
  void OnTerminationRequest();

  // The message map: OK and Cancel, feed and option clicks, the trackbar.
  bool OnInitDialog(platform::DialogWindow& dialog) override;
  void OnCommand(platform::DialogWindow& dialog, int id, int notification) override;
  void OnHScroll(platform::DialogWindow& dialog, int id) override;

 private:
  // The delay label: "Показывать каждую фотографию " + delay + " сек.".
  void UpdateDelayLabel();
  // A feed radio button was clicked; ignored unless it is now checked.
  void OnCollectionClicked(int id);
  // A check box was clicked: its field follows its state.
  void OnOptionClicked(int id);
  // The trackbar moved: the delay follows it.
  void OnScroll(int id);
  // OK checks the feed and saves, or refuses a user feed and stays; Cancel ends.
  void OnCloseCommand(int id);

  SaverSettings settings;  // loaded on construction, edited by the handlers, saved by OK
  CollectionCheckFactory check_;
  platform::DialogWindow* dialog_ = nullptr;  // set while the dialog is shown
  bool terminated_ = false;  // a termination request came in
};
