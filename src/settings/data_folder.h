#pragma once
// The per-user data folder: the log, the photo lists and the cached images.

#include "platform/text.h"

// Sub-path both callers pass, with the platform's separator: the data folder
// ends with a separator.
#ifdef _WIN32
inline constexpr char16_t kDataSubPath[] = u"\\Tarvik\\ScreenSaver\\";
#else
inline constexpr char16_t kDataSubPath[] = u"/Tarvik/ScreenSaver/";
#endif

// Local application data + `sub_path` ("APPDATA" when that folder is unknown),
// created with every missing parent; empty (and nothing created) when neither
// is known. A folder that cannot be created is not reported.
[[nodiscard]] platform::WString GetDataFolder(platform::WStringView sub_path);
