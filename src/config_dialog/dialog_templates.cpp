/*
 * Lays out the settings dialog and the please-wait window as constant control tables and hands
 * each out as a template built on first use. Vertical positions in the main table derive from a
 * chain of constants: the pane's top and height place the settings block, which places the
 * buttons, which give the dialog its height. A control that belongs to one photo source carries
 * that source's pane tag, so the panes can overlap in the same rectangle.
 */
#include "config_dialog/dialog_templates.h"

#include <array>

namespace config_dialog {
namespace {

using platform::ControlKind;
using platform::DialogControl;

// Placements are dialog units, as the layout of the original resources.
// The source's fields sit in one place, one pane shown at a time; the photo
// service's pane holds the controls of the feed choice. The dialog is laid out for
// the tallest pane; a shorter one lets what lies below it move up.
constexpr int kPaneTop = 33;
// Fits the Immich pane, whose last label ends at 115 + 8 = 123, and the folders pane, whose
// buttons end at 103 + 14 = 117. The service and feed boxes have their own heights, 58 and 48. A
// change here shifts the settings block, the buttons and the dialog's bottom edge together.
constexpr int kPaneHeight = 127;
// 33 + 127 + 4 = 164, which leaves a gap of 4 units below the tallest pane.
constexpr int kSettingsTop = kPaneTop + kPaneHeight + 4;
// 164 + 122 = 286. The settings box is 117 high and ends at 281, so 5 units stay free above the
// buttons; a new row of settings needs both numbers raised.
constexpr int kButtonsTop = kSettingsTop + 122;

// After kind and text come x, y, width and height. Entries without a pane tag, such as the source
// radios, the settings and the buttons, are common to all sources. Captions and group boxes that
// share kNoControlId can't be told apart by id, so the pane tag is what ties them to their source.
// The letters marked with & differ across the whole table, even between panes, so a new control
// needs an unused one. Keep the radio buttons of one choice next to each other, with the flag
// before the pane tag set on the first only. The array's size follows from its entries.
constexpr std::array kMainControls{
    DialogControl{platform::kIdOk, ControlKind::kDefaultPushButton, u"OK", 151, kButtonsTop, 50, 14},
    DialogControl{platform::kIdCancel, ControlKind::kPushButton, u"Отмена", 203, kButtonsTop, 50, 14},
    DialogControl{kIdServiceSourceRadio, ControlKind::kAutoRadioButton, u"Фото&сервис", 13, 16, 58, 10, false, true},
    DialogControl{kIdFoldersSourceRadio, ControlKind::kAutoRadioButton, u"Папк&и", 75, 16, 50, 10},
    DialogControl{kIdImmichSourceRadio, ControlKind::kAutoRadioButton, u"&Immich", 129, 16, 50, 10},
    DialogControl{kIdFeedSourceRadio, ControlKind::kAutoRadioButton, u"&Лента", 183, 16, 50, 10},
    DialogControl{kIdTopRadio, ControlKind::kAutoRadioButton, u"&Популярные фото (за сегодня)", 13, kPaneTop + 11,
                  121, 10, false, true, kServicePane},
    DialogControl{kIdNewRadio, ControlKind::kAutoRadioButton, u"&Недавно загруженные фото", 13, kPaneTop + 25, 112,
                  10, false, false, kServicePane},
    DialogControl{kIdUserRadio, ControlKind::kAutoRadioButton, u"&Фото из альбомов пользователя с логином", 13,
                  kPaneTop + 40, 156, 10, false, false, kServicePane},
    DialogControl{kIdLoginEdit, ControlKind::kEdit, u"", 175, kPaneTop + 38, 72, 14, true, false, kServicePane},
    DialogControl{kIdFolderList, ControlKind::kListBox, u"", 13, kPaneTop + 11, 234, 86, false, false, kFoldersPane},
    DialogControl{kIdAddFolderButton, ControlKind::kPushButton, u"До&бавить…", 13, kPaneTop + 103, 60, 14, false,
                  false, kFoldersPane},
    DialogControl{kIdRemoveFolderButton, ControlKind::kPushButton, u"&Убрать", 77, kPaneTop + 103, 60, 14, false,
                  false, kFoldersPane},
    DialogControl{platform::kNoControlId, ControlKind::kStatic, u"Адрес сервера:", 13, kPaneTop + 13, 74, 8, false,
                  false, kImmichPane},
    DialogControl{kIdImmichServerEdit, ControlKind::kEdit, u"", 89, kPaneTop + 11, 158, 14, false, false,
                  kImmichPane},
    DialogControl{platform::kNoControlId, ControlKind::kStatic, u"Ключ API:", 13, kPaneTop + 29, 74, 8, false, false,
                  kImmichPane},
    DialogControl{kIdImmichKeyEdit, ControlKind::kPasswordEdit, u"", 89, kPaneTop + 27, 158, 14, false, false,
                  kImmichPane},
    DialogControl{platform::kNoControlId, ControlKind::kStatic, u"или общая ссылка:", 13, kPaneTop + 45, 74, 8,
                  false, false, kImmichPane},
    DialogControl{kIdImmichShareEdit, ControlKind::kEdit, u"", 89, kPaneTop + 43, 158, 14, false, false,
                  kImmichPane},
    DialogControl{platform::kNoControlId, ControlKind::kStatic, u"Альбомы (ни один не выбран: все фото):", 13,
                  kPaneTop + 63, 150, 8, false, false, kImmichPane},
    DialogControl{kIdImmichAlbumsButton, ControlKind::kPushButton, u"&Загрузить список", 167, kPaneTop + 60, 80,
                  14, false, false, kImmichPane},
    DialogControl{kIdImmichAlbumList, ControlKind::kListBox, u"", 13, kPaneTop + 77, 234, 34, false, false,
                  kImmichPane},
    DialogControl{kIdImmichKeyStoreLabel, ControlKind::kStatic, u"", 13, kPaneTop + 115, 234, 8, false, false,
                  kImmichPane},
    DialogControl{platform::kNoControlId, ControlKind::kStatic, u"Адрес ленты (RSS или Atom):", 13, kPaneTop + 13,
                  100, 8, false, false, kFeedPane},
    DialogControl{kIdFeedUrlEdit, ControlKind::kEdit, u"", 13, kPaneTop + 24, 234, 14, false, false, kFeedPane},
    DialogControl{kIdDelayTrackbar, ControlKind::kTrackbar, u"", 13, kSettingsTop + 21, 234, 18},
    DialogControl{kIdStretchCheck, ControlKind::kAutoCheckBox, u"&Растягивать фотографии на весь экран", 13,
                  kSettingsTop + 43, 151, 10},
    DialogControl{kIdAutodownloadCheck, ControlKind::kAutoCheckBox, u"&Автоматически загружать новые фотографии", 13,
                  kSettingsTop + 55, 173, 10},
    DialogControl{kIdProxyCheck, ControlKind::kAutoCheckBox, u"&Определять настройки прокси-сервера", 13,
                  kSettingsTop + 67, 151, 10},
    DialogControl{kIdPerMonitorCheck, ControlKind::kAutoCheckBox, u"&Каждому монитору своя фотография", 13,
                  kSettingsTop + 79, 151, 10},
    DialogControl{kIdSoftBackgroundCheck, ControlKind::kAutoCheckBox, u"&Мягкий фон вместо чёрных полос", 13,
                  kSettingsTop + 91, 151, 10},
    DialogControl{kIdCaptionCheck, ControlKind::kAutoCheckBox, u"Показывать автора и &дату съёмки", 13,
                  kSettingsTop + 103, 151, 10},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Показывать фотографии", 7, 4, 246, 26},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Загружать и показывать с Тарвик.Люметта", 7,
                  kPaneTop, 246, 58, false, false, kServicePane},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Папки с фотографиями", 7, kPaneTop, 246,
                  kPaneHeight, false, false, kFoldersPane},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Сервер Immich", 7, kPaneTop, 246, kPaneHeight,
                  false, false, kImmichPane},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Лента фотографий", 7, kPaneTop, 246, 48,
                  false, false, kFeedPane},
    DialogControl{kIdDelayLabel, ControlKind::kStatic, u"", 13, kSettingsTop + 11, 234, 8, false, true},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Настройки", 7, kSettingsTop, 246, 117},
};

// The text spans 10 to 221 of the window's 232 units, so a longer message needs both widths
// raised.
constexpr std::array kStatusControls{
    DialogControl{platform::kNoControlId, ControlKind::kStatic,
                  u"Пожалуйста, подождите. Идет загрузка списка фотографий.", 10, 21, 211, 8},
};

}  // namespace

// The template is built once, on the first call, and later calls return the same object, so
// callers may keep the reference while the program runs. The control table has static storage and
// lasts as long as the template does.
const platform::DialogTemplate& MainDialogTemplate() {
  // The height is 286 + 21 = 307: 14 for the buttons and a margin of 7 below them. The width of
  // 260 leaves the same 7 on either side of the group boxes, which run from 7 to 253.
  static const platform::DialogTemplate dialog{129, u"Параметры заставки \"Тарвик.Люметта\"", 260, kButtonsTop + 21,
                                                    kMainControls};
  return dialog;
}

// Built once and shared in the same way as the main template; its size is fixed, as this window
// has no panes.
const platform::DialogTemplate& StatusDialogTemplate() {
  static const platform::DialogTemplate dialog{211, u"", 232, 51, kStatusControls};
  return dialog;
}

}  // namespace config_dialog
