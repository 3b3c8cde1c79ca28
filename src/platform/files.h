#pragma once
// Files and folders by wide path, and the identity of the calling thread.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/text.h"

namespace platform {

// The native form of a wide path (UTF-8 bytes here).
[[nodiscard]] std::filesystem::path NativePath(WStringView path);

// True when something exists at the path (PathFileExistsW).
[[nodiscard]] bool FileExists(WStringView path);

// Size of the file in bytes, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> FileSize(WStringView path);

// Creates the folder with every missing parent; false when it is not there afterwards.
bool CreateDirectories(WStringView path);

// Numeric id of the calling thread, as the log prints it (the kernel's thread id here).
[[nodiscard]] std::uint32_t CurrentThreadId();

}  // namespace platform
