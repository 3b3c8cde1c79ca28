#pragma once
// The version block of the program's own file, where the system keeps one (the
// VERSIONINFO resource on Windows).

#include <cstdint>
#include <optional>

#include "platform/text.h"

namespace platform {

struct ModuleVersionBlock {
  // The fixed part (VS_FIXEDFILEINFO): product version and flags; nothing when the block has none.
  struct Fixed {
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
  };
  std::optional<Fixed> fixed;
  // "InternalName" of the first language and code page the block lists; empty when absent.
  WString internalName;
};

// The block of the file that holds the running program; nothing when the file
// cannot be found or carries no block.
[[nodiscard]] std::optional<ModuleVersionBlock> ReadModuleVersionBlock();

}  // namespace platform
