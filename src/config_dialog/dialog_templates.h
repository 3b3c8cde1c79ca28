#pragma once
// The two dialog templates of the settings: the settings dialog (129) and the
// please-wait window shown while the chosen feed is fetched (211).

#include "platform/dialogs.h"

namespace config_dialog {

// Control ids of the settings dialog.
inline constexpr int kIdTopRadio = 1000;
inline constexpr int kIdNewRadio = 1001;
inline constexpr int kIdUserRadio = 1002;
inline constexpr int kIdLoginEdit = 1003;
inline constexpr int kIdDelayTrackbar = 1004;
inline constexpr int kIdStretchCheck = 1005;
inline constexpr int kIdDelayLabel = 1006;
inline constexpr int kIdProxyCheck = 1007;
inline constexpr int kIdAutodownloadCheck = 1008;
inline constexpr int kIdPerMonitorCheck = 1009;
inline constexpr int kIdSoftBackgroundCheck = 1010;
inline constexpr int kIdCaptionCheck = 1011;

// Dialog 129: feed, login, delay and the six options, with OK and Cancel.
[[nodiscard]] const platform::DialogTemplate& MainDialogTemplate();

// Dialog 211: a captionless window with one line of text.
[[nodiscard]] const platform::DialogTemplate& StatusDialogTemplate();

}  // namespace config_dialog
