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

CollectionKind KindFromText(const platform::WString& text) {
  if (platform::EqualsIgnoreCase(text, u"top")) return CollectionKind::top;
  if (platform::EqualsIgnoreCase(text, u"new")) return CollectionKind::new_;
  if (platform::EqualsIgnoreCase(text, u"user")) return CollectionKind::user;
  return CollectionKind::top;
}

const char16_t* TextOfKind(CollectionKind kind) {
  switch (kind) {
    case CollectionKind::new_:
      return u"new";
    case CollectionKind::user:
      return u"user";
    default:
      return u"top";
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
    collection = KindFromText(key[u"collection"].string_or(u"top"));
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
  } catch (...) {
    // Whatever was read so far stays; the rest keeps its default.
  }
  ReportSetAsideStores("SaverSettings::Load");
}

void SaverSettings::Save() noexcept {
  try {
    registry::key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
    // One save lands whole: a kill half-way leaves the record of the last save.
    registry::transaction group(key);
    key[u"collection"].write(platform::WString(TextOfKind(collection)));
    key[u"login"].write(login);
    key[u"stretch"].write(std::uint32_t{stretch ? 1u : 0u});
    key[u"delay"].write(static_cast<std::uint32_t>(delay));
    key[u"autoproxy"].write(std::uint32_t{autoproxy ? 1u : 0u});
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
