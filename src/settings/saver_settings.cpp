#include "settings/saver_settings.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "diagnostics/report.h"
#include "platform/registry_store.h"
#include "settings/registry.h"

namespace {

// A stored flag counts as on only when it is exactly 1.
bool ReadFlag(const registry::const_key& key, const char16_t* name, std::uint32_t fallback) {
  std::uint32_t number = 0;
  key[name].read(number, fallback);
  return number == 1;
}

// The numbered values name1, name2, ... up to the first missing one.
std::vector<platform::WString> ReadList(const registry::const_key& key, const platform::WString& name) {
  std::vector<platform::WString> entries;
  for (std::size_t i = 1; i <= kMaxSourceEntries; ++i) {
    const platform::WString value = key[name + platform::WidenAscii(std::to_string(i))].string_or(u"");
    if (value.empty()) break;
    entries.push_back(value);
  }
  return entries;
}

// Writes the non-empty entries as name1, name2, ... and removes the old ones after them.
void WriteList(registry::key& key, const platform::WString& name, const std::vector<platform::WString>& entries) {
  std::size_t number = 0;
  for (const platform::WString& entry : entries) {
    if (entry.empty() || number == kMaxSourceEntries) continue;
    key[name + platform::WidenAscii(std::to_string(++number))].write(entry);
  }
  // Entries are stored without gaps, so the old list's rest ends at the first gap.
  while (++number <= kMaxSourceEntries) {
    registry::value stale = key[name + platform::WidenAscii(std::to_string(number))];
    if (stale.size(true) == 0) break;
    stale.remove();
  }
}

// Writes text, or removes the value when text is empty, so a user of the photo
// service alone keeps a store without the other sources' values.
void WriteOptionalText(registry::key& key, const char16_t* name, const platform::WString& text) {
  registry::value value = key[name];
  if (!text.empty()) {
    value.write(text);
  } else if (value.size(true) > 0) {
    value.remove();
  }
}

// The Immich key's copy in the per-user settings store, kept only where no secret
// store answered when it was saved.
constexpr char16_t kImmichKeyCopyValue[] = u"immichkey";

std::string ReadImmichKeyCopy() noexcept {
  try {
    registry::const_key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath);
    return platform::WideToUtf8(key[kImmichKeyCopyValue].string_or(u""));
  } catch (...) {
    return {};
  }
}

// Writes the copy (removes it for an empty `text`); false when the store refused.
bool WriteImmichKeyCopy(const std::string& text) noexcept {
  try {
    registry::key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
    WriteOptionalText(key, kImmichKeyCopyValue, platform::Utf8ToWide(text));
    return true;
  } catch (...) {
    return false;
  }
}

// Removes the copy when there is one, without creating the settings key for it.
bool RemoveImmichKeyCopy() noexcept {
  try {
    registry::key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath, false);
    WriteOptionalText(key, kImmichKeyCopyValue, u"");
    return true;
  } catch (const registry::error& e) {
    return e.status == 2;  // no settings key: no copy either
  } catch (...) {
    return false;
  }
}

// One line in the log once it has its file.
void ReportLater(std::int32_t level, const char* method, std::string text) noexcept {
  try {
    TAppLog::WhenInitialized([level, method, text = std::move(text)] { APP_REPORT(level, method, text); });
  } catch (...) {
  }
}

SourceKind SourceFromNumber(std::uint32_t number) {
  switch (number) {
    case 1: return SourceKind::folders;
    case 2: return SourceKind::immich;
    case 3: return SourceKind::feed;
    default: return SourceKind::service;
  }
}

// One line for each damaged store moved aside, once the log has its file (the
// settings are loaded before it has).
void ReportSetAsideStores(const char* method) noexcept {
  try {
    std::vector<platform::RegistrySetAside> files = platform::RegistryTakeSetAsideFiles();
    if (files.empty()) return;
    TAppLog::WhenInitialized([files = std::move(files), method] {
      for (const platform::RegistrySetAside& file : files) {
        APP_REPORT(kLogError, method,
                   "The settings store " << file.damaged << " was damaged; it is kept as " << file.keptAs
                                         << " and a new store was started");
      }
    });
  } catch (...) {
  }
}

}  // namespace

SaverSettings::SaverSettings() { Load(); }

void SaverSettings::Load() noexcept {
  try {
    registry::const_key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath);
    collection = ServiceFeedKind(key[u"collection"].string_or(u"top")).value_or(CollectionKind::top);
    login = key[u"login"].string_or(u"");
    stretch = ReadFlag(key, u"stretch", 1);
    std::uint32_t number = 0;
    key[u"delay"].read(number, kDefaultDelaySeconds);
    delay = std::clamp(static_cast<std::int32_t>(number), kMinDelaySeconds, kMaxDelaySeconds);
    showadult = ReadFlag(key, u"showadult", 0);
    autodownload = ReadFlag(key, u"autodownload", 1);
    autoproxy = ReadFlag(key, u"autoproxy", 1);
    useallmonitors = ReadFlag(key, u"useallmonitors", 1);
    permonitor = ReadFlag(key, u"permonitor", 0);
    softbackground = ReadFlag(key, u"softbackground", 0);
    caption = ReadFlag(key, u"caption", 0);
    key[u"source"].read(number, 0);
    source = SourceFromNumber(number);
    folders = ReadList(key, u"folder");
    immichServer = key[u"immichserver"].string_or(u"");
    immichShare = key[u"immichshare"].string_or(u"");
    immichAlbums = ReadList(key, u"immichalbum");
    feedUrl = key[u"feedurl"].string_or(u"");
  } catch (...) {
    // Whatever was read so far stays; the rest keeps its default.
  }
  // The key is asked of the secret store only when this source needs it.
  if (source == SourceKind::immich && immichShare.empty()) immichKey = LoadImmichKey().value;
  ReportSetAsideStores("SaverSettings::Load");
}

void SaverSettings::Save() noexcept {
  try {
    registry::key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
    // One save lands whole: a kill half-way leaves the record of the last save.
    registry::transaction group(key);
    key[u"collection"].write(platform::WString(ServiceFeedOf(static_cast<std::int32_t>(collection)).text));
    key[u"login"].write(login);
    key[u"stretch"].write(std::uint32_t{stretch ? 1u : 0u});
    key[u"delay"].write(static_cast<std::uint32_t>(delay));
    key[u"autoproxy"].write(std::uint32_t{autoproxy ? 1u : 0u});
    // The photo service is what a missing value means: its users keep the six values,
    // and one who comes back to it keeps the other sources' values for next time.
    if (source != SourceKind::service) {
      key[u"source"].write(static_cast<std::uint32_t>(source));
      WriteList(key, u"folder", folders);
      WriteOptionalText(key, u"immichserver", immichServer);
      WriteOptionalText(key, u"immichshare", immichShare);
      WriteList(key, u"immichalbum", immichAlbums);
      WriteOptionalText(key, u"feedurl", feedUrl);
    } else if (registry::value stored = key[u"source"]; stored.size(true) > 0) {
      stored.write(std::uint32_t{0});
    }
    SaveAutodownload(autodownload);
    for (const auto& [name, on] : {std::pair{u"permonitor", permonitor}, std::pair{u"softbackground", softbackground},
                                   std::pair{u"caption", caption}}) {
      if (on) {
        key[name].write(std::uint32_t{1});
        continue;
      }
      try {
        key[name].remove();
      } catch (const registry::error&) {
        // The value is not there: already the default.
      }
    }
    group.commit();
  } catch (...) {
    // Nothing of this save landed.
  }
  ReportSetAsideStores("SaverSettings::Save");
}

void SaverSettings::SaveAutodownload(bool on) noexcept {
  try {
    registry::key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
    if (on) {
      key[u"autodownload"].remove();
    } else {
      key[u"autodownload"].write(std::uint32_t{0});
    }
  } catch (...) {
    // Removing a value that is already gone lands here too; nothing to undo.
  }
}

platform::SecretStatus SaveImmichKey(const std::string& key) noexcept {
  using platform::SecretStatus;
  if (key.empty()) {
    const SecretStatus cleared = platform::ClearSecret(platform::kImmichKeySecret);
    if (!RemoveImmichKeyCopy() || cleared == SecretStatus::failed) return SecretStatus::failed;
    return SecretStatus::ok;
  }
  const SecretStatus stored = platform::StoreSecret(platform::kImmichKeySecret, key);
  if (stored == SecretStatus::ok) {
    RemoveImmichKeyCopy();
    return stored;
  }
  if (stored != SecretStatus::unavailable) return stored;
  if (!WriteImmichKeyCopy(key)) return SecretStatus::failed;
  ReportLater(kLogError, "SaveImmichKey",
              "No secret store answered: the Immich key is kept in the per-user settings store, "
              "which only this user can read");
  return SecretStatus::unavailable;
}

platform::SecretLookup LoadImmichKey() noexcept {
  platform::SecretLookup found = platform::LookupSecret(platform::kImmichKeySecret);
  if (found.status == platform::SecretStatus::ok) return found;
  std::string copy = ReadImmichKeyCopy();
  if (copy.empty()) return found;
  ReportLater(kLogInfo, "LoadImmichKey",
              "The Immich key is read from the per-user settings store, where it was kept when no secret "
              "store answered");
  return {platform::SecretStatus::ok, std::move(copy)};
}
