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
// The source choice, and the fields of each source other than the photo service.
inline constexpr int kIdServiceSourceRadio = 1012;
inline constexpr int kIdFoldersSourceRadio = 1013;
inline constexpr int kIdImmichSourceRadio = 1014;
inline constexpr int kIdFeedSourceRadio = 1015;
inline constexpr int kIdFolderList = 1016;
inline constexpr int kIdAddFolderButton = 1017;
inline constexpr int kIdRemoveFolderButton = 1018;
inline constexpr int kIdImmichServerEdit = 1019;
inline constexpr int kIdImmichKeyEdit = 1020;
inline constexpr int kIdImmichShareEdit = 1021;
inline constexpr int kIdImmichAlbumsButton = 1022;
inline constexpr int kIdImmichAlbumList = 1023;
inline constexpr int kIdImmichKeyStoreLabel = 1024;
inline constexpr int kIdFeedUrlEdit = 1025;

// The panes of the source fields: one per source, in the order of SourceKind.
inline constexpr int kServicePane = 1;
inline constexpr int kFoldersPane = 2;
inline constexpr int kImmichPane = 3;
inline constexpr int kFeedPane = 4;

// Dialog 129: the source (the photo service's feed and login, folders, an Immich
// server or a feed URL), the delay and the six options, with OK and Cancel.
[[nodiscard]] const platform::DialogTemplate& MainDialogTemplate();

// Dialog 211: a captionless window with one line of text.
[[nodiscard]] const platform::DialogTemplate& StatusDialogTemplate();

}  // namespace config_dialog
