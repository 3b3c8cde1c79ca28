#pragma once
// Reading the os-release file (freedesktop.org's description of the distribution).

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_detail {

// The value of `key` in os-release `content`, with its quotes and backslash
// escapes removed; nothing when the key is absent. Comment lines and lines
// without "=" are skipped; the last assignment of a key wins.
[[nodiscard]] std::optional<std::string> OsReleaseValue(std::string_view content, std::string_view key);

}  // namespace platform::linux_detail
