#pragma once
// The user's settings record, kept under the per-user registry key.

#include <cstdint>

#include "platform/text.h"

// Which photo feed the slideshow shows; stored as the texts "top", "new", "user".
enum class CollectionKind : std::int32_t {
  top = 1,   // the day's popular photos
  new_ = 2,  // recently uploaded photos ("new" is a keyword)
  user = 3,  // one user's public photos, by `login`
};

// Key of the settings below HKEY_CURRENT_USER, and of the installation folder
// value below HKEY_LOCAL_MACHINE. A registry path: "\" separates the key names.
inline constexpr char16_t kSettingsKeyPath[] = u"SOFTWARE\\Tarvik\\PhotoScreenSaver";
// Machine-wide value naming the folder that holds the installed "default.xml".
inline constexpr char16_t kInstallPathValue[] = u"path";

// Shortest and longest time a photo stays on screen, in seconds.
inline constexpr std::int32_t kMinDelaySeconds = 3;
inline constexpr std::int32_t kMaxDelaySeconds = 30;
inline constexpr std::int32_t kDefaultDelaySeconds = 8;

struct SaverSettings {
  // Defaults, then Load.
  SaverSettings();

  // Fills the record from the per-user key; a missing or unreadable value keeps
  // its default, a missing key keeps them all. Never throws.
  void Load() noexcept;
  // Writes collection, login, stretch, delay, autoproxy, then SaveAutodownload and
  // the display options (each stored as 1 when on, removed when off, so a store that
  // never had them on holds the six values alone); a failure ends the save silently.
  // Never writes showadult or useallmonitors.
  void Save() noexcept;
  // On: removes "autodownload" so its default applies; off: stores 0. Never throws.
  void SaveAutodownload(bool on) noexcept;

  CollectionKind collection = CollectionKind::top;
  platform::WString login;
  std::int32_t delay = kDefaultDelaySeconds;  // within 3..30 after Load
  bool stretch = true;
  bool showadult = false;
  bool autodownload = true;
  bool autoproxy = true;
  bool useallmonitors = true;
  // Display options, all off by default: off, the slideshow is what it always was.
  bool permonitor = false;      // a photo of its own on each monitor, portrait photos to portrait monitors
  bool softbackground = false;  // bars beside a photo filled with a blurred, darkened copy of it
  bool caption = false;         // the photo's author and date taken in a lower corner
};
