#pragma once
// Files and folders by wide path, and the identity of the calling thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/text.h"

namespace platform {

// The native form of a wide path (UTF-8 bytes here, UTF-16 on Windows).
[[nodiscard]] std::filesystem::path NativePath(WStringView path);

// Length of a file name in the units the file system limits: UTF-8 bytes here,
// UTF-16 units on Windows.
[[nodiscard]] std::size_t NativeNameLength(WStringView name);

// True when something exists at the path (PathFileExistsW).
[[nodiscard]] bool FileExists(WStringView path);

// Size of the file in bytes, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> FileSize(WStringView path);

// Creates the folder with every missing parent; false when it is not there afterwards.
bool CreateDirectories(WStringView path);

// Writes the bytes to a temporary file in the target's folder and renames it over
// `path` once all of them are written, so the final name never holds a partial
// file; false (and no temporary left behind) when any step fails.
[[nodiscard]] bool WriteFileAtomically(WStringView path, std::span<const std::uint8_t> bytes);

// The system's own description of the failure behind `error`, the errno value
// a file call of the C run-time left, without a trailing line break: strerror's
// text here, FormatMessage's for the same failure on Windows; "" when none.
[[nodiscard]] std::string FileErrorText(int error);

// Numeric id of the calling thread, as the log prints it (the kernel's thread id here).
[[nodiscard]] std::uint32_t CurrentThreadId();

}  // namespace platform
