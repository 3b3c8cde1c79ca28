#pragma once
// The settings dialog: the photo feed (with the login of the user feed), the
// delay of each photo and six options. OK fetches the chosen feed before the
// settings are saved; a user feed that yields nothing is refused with a message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config_dialog/check_collection.h"
#include "platform/dialogs.h"
#include "settings/saver_settings.h"

// Texts of the refused login's message box.
inline constexpr char16_t kUnknownUserText[] = u"Такого пользователя не существует или у него нет публичных фото.";
inline constexpr char16_t kServiceUnreachableText[] =
    u"Фотосервис не ответил. Проверьте подключение к сети и попробуйте ещё раз.";
inline constexpr char16_t kUnknownUserCaption[] = u"Заставка Тарвик.Люметта";

// What the check of another source found wrong, and what the user left out.
inline constexpr char16_t kNoFolderText[] = u"Добавьте хотя бы одну папку с фотографиями.";
inline constexpr char16_t kFoldersUnreadableText[] = u"Ни одну из выбранных папок не удалось прочитать.";
inline constexpr char16_t kNoPhotosInFoldersText[] = u"В выбранных папках нет фотографий.";
inline constexpr char16_t kNoServerText[] =
    u"Введите адрес сервера Immich, начинающийся с http:// или https://, и ключ API либо общую ссылку.";
inline constexpr char16_t kServerUnreachableText[] = u"Сервер не ответил. Проверьте адрес и подключение к сети.";
inline constexpr char16_t kWrongKeyText[] = u"Сервер Immich не принял ключ API или общую ссылку.";
inline constexpr char16_t kMissingPermissionText[] = u"У ключа API нет нужного разрешения: ";
inline constexpr char16_t kAlbumGoneText[] = u"Выбранного альбома больше нет на сервере Immich.";
inline constexpr char16_t kNoImmichPhotosText[] = u"На сервере Immich нет фотографий для показа.";
inline constexpr char16_t kSharedLinkAlbumText[] = u"Общая ссылка показывает свой альбом: выбирать альбомы не нужно.";
inline constexpr char16_t kNoFeedUrlText[] = u"Введите адрес ленты, начинающийся с http:// или https://.";
inline constexpr char16_t kNotPhotoFeedText[] = u"По этому адресу нет ленты с фотографиями.";
// The line under the key when no secret store answers.
inline constexpr char16_t kNoSecretStoreText[] =
    u"Хранилище паролей недоступно: ключ хранится в файле, доступном только вам.";
// The title of the folder chooser.
inline constexpr char16_t kChooseFolderTitle[] = u"Папка с фотографиями";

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
  // A source radio button was clicked: its fields are shown.
  void OnSourceClicked(int id);
  // Add asks for a folder (the Pictures folder first); Remove drops the selected ones.
  void OnAddFolder();
  void OnRemoveFolders();
  // Fetches the server's albums inside the please-wait window and lists them,
  // keeping the chosen ones chosen.
  void OnListAlbums();
  // The source's fields into the settings; false, with the message shown, when
  // one the check needs is missing.
  bool TakeSourceFields();
  // The message of a failed check of another source; stays in the dialog.
  void ShowProblem(const SourceOutcome& problem);
  void ShowMessage(platform::WStringView text);
  // The album list shows the server's albums, or the chosen ids until they came.
  void ShowAlbums();

  // The albums in the list, in its order: ids and the lines shown.
  struct ListedAlbum {
    platform::WString id;
    platform::WString line;
  };
  std::vector<ListedAlbum> albums_;
  // The Immich key from where it is kept into its field, and the line saying that
  // no secret store answers when none does.
  void ShowKeptKey();
  std::string keyLoaded_;  // the key as kept; saved again only when changed
  bool keyAsked_ = false;
  bool noStoreShown_ = false;  // the key's line says that no secret store answers

  SaverSettings settings;  // loaded on construction, edited by the handlers, saved by OK
  CollectionCheckFactory check_;
  platform::DialogWindow* dialog_ = nullptr;  // set while the dialog is shown
  bool terminated_ = false;  // a termination request came in
};
