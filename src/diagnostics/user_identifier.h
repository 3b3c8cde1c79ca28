#pragma once
// The per-user identifier: a file "ui" in the roaming application-data folder
// + "Tarvik/" holding a GUID text, made once per user and then left alone, and
// its marker "UICreated_" + log-on name = 1 under HKEY_CURRENT_USER "Software\Tarvik".

#include <optional>
#include <string>

#include "platform/system_info.h"
#include "platform/text.h"

// Name of the identifier file inside the folder.
inline constexpr char16_t kUserIdentifierFileName[] = u"ui";
// A file at most this long is taken as a made identifier; a longer one is not.
inline constexpr std::uint64_t kUserIdentifierMaxSize = 64;
// What the file holds when no GUID can be made.
inline constexpr char kNoGuidText[] = "N/A";

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38 characters.
[[nodiscard]] std::string GuidRegistryText(const platform::Guid& guid);

// Makes the identifier for `userName` under `roamingFolder` unless the file is
// there and small enough, or the marker says it was made before (then even a
// missing file is not made again). The marker is written before the file.
// Registry failures abandon the step silently; without a roaming folder nothing is done.
void EnsureUserIdentifier(const std::optional<platform::WString>& roamingFolder, const platform::WString& userName);

// The same for the user running the program, in the platform's roaming folder.
void EnsureUserIdentifier();
