// The program's version block as its file carries it (the Windows build's
// VERSIONINFO resource, made from the same build values).

#include "diagnostics/version_block.h"

#include "platform/module_version.h"

std::optional<VersionBlock> ProgramVersionBlock() {
  const std::optional<platform::ModuleVersionBlock> block = platform::ReadModuleVersionBlock();
  if (!block) return std::nullopt;
  VersionBlock result;
  if (block->fixed) {
    result.fixed = VersionFixedInfo{block->fixed->productVersionMS, block->fixed->productVersionLS,
                                    block->fixed->fileFlagsMask, block->fixed->fileFlags};
  }
  result.internalName = block->internalName;
  return result;
}
