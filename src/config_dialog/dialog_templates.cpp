#include "config_dialog/dialog_templates.h"

#include <array>

namespace config_dialog {
namespace {

using platform::ControlKind;
using platform::DialogControl;

// Placements are dialog units, as the layout of the original resources.
constexpr std::array kMainControls{
    DialogControl{platform::kIdOk, ControlKind::kDefaultPushButton, u"OK", 151, 189, 50, 14},
    DialogControl{platform::kIdCancel, ControlKind::kPushButton, u"Отмена", 203, 189, 50, 14},
    DialogControl{kIdTopRadio, ControlKind::kAutoRadioButton, u"&Популярные фото (за сегодня)", 13, 18, 121, 10,
                  false, true},
    DialogControl{kIdNewRadio, ControlKind::kAutoRadioButton, u"&Недавно загруженные фото", 13, 32, 112, 10},
    DialogControl{kIdUserRadio, ControlKind::kAutoRadioButton, u"&Фото из альбомов пользователя с логином", 13, 47,
                  156, 10},
    DialogControl{kIdLoginEdit, ControlKind::kEdit, u"", 175, 45, 72, 14, true},
    DialogControl{kIdDelayTrackbar, ControlKind::kTrackbar, u"", 13, 88, 234, 18},
    DialogControl{kIdStretchCheck, ControlKind::kAutoCheckBox, u"&Растягивать фотографии на весь экран", 13, 110, 151,
                  10},
    DialogControl{kIdAutodownloadCheck, ControlKind::kAutoCheckBox, u"&Автоматически загружать новые фотографии", 13,
                  122, 173, 10},
    DialogControl{kIdProxyCheck, ControlKind::kAutoCheckBox, u"&Определять настройки прокси-сервера", 13, 134, 151,
                  10},
    DialogControl{kIdPerMonitorCheck, ControlKind::kAutoCheckBox, u"&Каждому монитору своя фотография", 13, 146,
                  151, 10},
    DialogControl{kIdSoftBackgroundCheck, ControlKind::kAutoCheckBox, u"&Мягкий фон вместо чёрных полос", 13, 158,
                  151, 10},
    DialogControl{kIdCaptionCheck, ControlKind::kAutoCheckBox, u"Показывать автора и &дату съёмки", 13, 170, 151,
                  10},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Загружать и показывать с Тарвик.Люметта", 7, 7,
                  246, 58},
    DialogControl{kIdDelayLabel, ControlKind::kStatic, u"", 13, 78, 234, 8, false, true},
    DialogControl{platform::kNoControlId, ControlKind::kGroupBox, u"Настройки", 7, 67, 246, 117},
};

constexpr std::array kStatusControls{
    DialogControl{platform::kNoControlId, ControlKind::kStatic,
                  u"Пожалуйста, подождите. Идет загрузка списка фотографий.", 10, 21, 211, 8},
};

}  // namespace

const platform::DialogTemplate& MainDialogTemplate() {
  static const platform::DialogTemplate dialog{129, u"Параметры заставки \"Тарвик.Люметта\"", 260, 210, kMainControls};
  return dialog;
}

const platform::DialogTemplate& StatusDialogTemplate() {
  static const platform::DialogTemplate dialog{211, u"", 232, 51, kStatusControls};
  return dialog;
}

}  // namespace config_dialog
