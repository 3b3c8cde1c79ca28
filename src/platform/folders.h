#pragma once
// The user's well-known folders (the shell folders of Windows).

#include <optional>

#include "platform/text.h"

namespace platform {

// Local application data: $XDG_DATA_HOME, else ~/.local/share. Nothing when no
// home folder can be found.
[[nodiscard]] std::optional<WString> LocalAppDataFolder();

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
[[nodiscard]] std::optional<WString> RoamingAppDataFolder();

// The pictures folder: the XDG pictures folder, else ~/Pictures. Never created:
// a missing one stays missing (the data folders are made when missing on Windows).
[[nodiscard]] std::optional<WString> PicturesFolder();

// Value of an environment variable, nothing when it is not set.
[[nodiscard]] std::optional<WString> EnvironmentVariable(const char* name);

}  // namespace platform
