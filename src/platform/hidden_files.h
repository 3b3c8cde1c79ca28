#pragma once
// Whether the user hid a file or folder, as the system's file manager shows it.

#include <filesystem>

namespace platform {

// True for a hidden entry: a name beginning with "." on every system, and on
// Windows an entry with the hidden or system attribute as well.
[[nodiscard]] bool IsHiddenEntry(const std::filesystem::directory_entry& entry);

}  // namespace platform
