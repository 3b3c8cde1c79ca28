#pragma once
// The user's settings record, kept under the per-user registry key.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/photo_source.h"
#include "platform/secret_store.h"
#include "platform/text.h"
#include "sources/service/service_feeds.h"

// Key of the settings below HKEY_CURRENT_USER, and of the installation folder
// value below HKEY_LOCAL_MACHINE. A registry path: "\" separates the key names.
inline constexpr char16_t kSettingsKeyPath[] = u"SOFTWARE\\Tarvik\\PhotoScreenSaver";
// Machine-wide value naming the folder that holds the installed "default.xml".
inline constexpr char16_t kInstallPathValue[] = u"path";

// Shortest and longest time a photo stays on screen, in seconds.
inline constexpr std::int32_t kMinDelaySeconds = 3;
inline constexpr std::int32_t kMaxDelaySeconds = 30;
inline constexpr std::int32_t kDefaultDelaySeconds = 8;

// Most photo folders and Immich albums kept in the settings; more are dropped on
// save (a list that long is a mistake, and each is a value of the store).
inline constexpr std::size_t kMaxSourceEntries = 64;

struct SaverSettings {
  // Defaults, then Load.
  SaverSettings();

  // Fills the record from the per-user key; a missing or unreadable value keeps
  // its default, a missing key keeps them all. Never throws.
  void Load() noexcept;
  // Writes collection, login, stretch, delay, autoproxy, the source values (for the
  // photo service only the source, and only when it was stored), then
  // SaveAutodownload and the display options (each stored as 1 when on, removed when
  // off, so a store that never had them on holds the six values alone), in one
  // transaction; a failure ends the save silently. Never writes showadult or
  // useallmonitors, nor the Immich key (the secret store holds it).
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

  // Where the photos come from; the photo service when the stored value is missing
  // or unknown.
  SourceKind source = SourceKind::service;
  std::vector<platform::WString> folders;       // source 1: stored as folder1, folder2, ...
  platform::WString immichServer;               // source 2: the server's address ("https://host")
  platform::WString immichShare;                // source 2: a shared link instead of a key
  std::vector<platform::WString> immichAlbums;  // source 2: album ids; none: all photos
  platform::WString feedUrl;                    // source 3
  // The Immich API key of this run: LoadImmichKey's (read by Load when the source is
  // Immich without a shared link), or the command line's. Never saved with the rest
  // (SaveImmichKey stores it), never logged.
  std::string immichKey;
};

// The Immich API key kept for the user: in the secret store, or, where no secret
// store answers, as a value of its own in the per-user settings store (a file only
// its user can read), with one log line saying so. Neither call logs the key.
//
// Stores `key` and answers ok; unavailable when it went to the settings store
// instead (the dialog says so); failed when the secret store answered with an
// error or neither store took it. Once the secret store holds the key, a copy
// left in the settings store is removed. An empty `key` removes it from both.
platform::SecretStatus SaveImmichKey(const std::string& key) noexcept;
// The stored key (status ok): from the secret store, else from the settings
// store's copy; otherwise the secret store's answer (notFound, unavailable, failed).
platform::SecretLookup LoadImmichKey() noexcept;
