/*
 * Packs the generated build constants into the fixed version fields.
 */
#include "diagnostics/version_block.h"

#include "program_version_block.h"

std::optional<VersionBlock> ProgramVersionBlock() {
  const auto& values = generated::kProgramVersionBlock;
  VersionFixedInfo fixed;
  // Version 2.5 gives 0x00020005; widening first makes the shift unsigned and 32 bits wide.
  fixed.productVersionMS = (std::uint32_t{values.major} << 16) | values.minor;
  fixed.productVersionLS = (std::uint32_t{values.build} << 16) | values.revision;
  fixed.fileFlagsMask = kVersionFlagsMask;
  fixed.fileFlags = values.release ? 0 : kVersionFlagPrerelease;
  return VersionBlock{fixed, values.internalName};
}
