#pragma once
// The program's version block: the values the Windows build carries in its
// version resource and that describe the program to the updater and the log.

#include <cstdint>
#include <optional>

#include "platform/text.h"

// The fixed part of a version block (VS_FIXEDFILEINFO).
struct VersionFixedInfo {
  std::uint32_t productVersionMS = 0;  // major << 16 | minor
  std::uint32_t productVersionLS = 0;  // build << 16 | revision
  std::uint32_t fileFlagsMask = 0;
  std::uint32_t fileFlags = 0;
};

// The flag of a build that is not a release (VS_FF_PRERELEASE).
inline constexpr std::uint32_t kVersionFlagPrerelease = 0x2;
// The flags a version block defines (VS_FFI_FILEFLAGSMASK).
inline constexpr std::uint32_t kVersionFlagsMask = 0x3F;

struct VersionBlock {
  std::optional<VersionFixedInfo> fixed;  // nothing when the block has no fixed part
  platform::WString internalName;         // the "InternalName" string; empty when absent
};

// The block of the running program, made at build time from the project version,
// PHOTOSCR_INTERNAL_NAME and PHOTOSCR_RELEASE: compiled in on Linux (never empty
// there), read from the program file's VERSIONINFO resource on Windows (nothing
// when the file carries none).
[[nodiscard]] std::optional<VersionBlock> ProgramVersionBlock();
