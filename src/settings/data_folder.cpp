#include "settings/data_folder.h"

#include <optional>

#include "platform/files.h"
#include "platform/folders.h"

platform::WString GetDataFolder(platform::WStringView sub_path) {
  std::optional<platform::WString> base = platform::LocalAppDataFolder();
  if (!base) base = platform::EnvironmentVariable("APPDATA");
  if (!base || base->empty()) return {};
  platform::WString folder = *base + platform::WString(sub_path);
  // Usually already there; a failure shows up in the file operations that follow.
  (void)platform::CreateDirectories(folder);
  return folder;
}
