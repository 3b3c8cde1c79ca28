/*
 * Reads the product version, file flags and internal name from a module's version resource. The
 * path found first feeds the size query and the block read, and the lookups then search that
 * block. Failure before the block is loaded yields no result, while an entry missing afterwards
 * only leaves its field as constructed.
 */
#include "platform/module_version.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// The path of the program file; when that fails, of the module holding this code.
std::optional<std::wstring> ModulePath() {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) != 0) return std::wstring(path);
  MEMORY_BASIC_INFORMATION memory{};
  // This function's own address lies inside the module's image, whose allocation base is also its
  // module handle.
  if (VirtualQuery(reinterpret_cast<const void*>(&ModulePath), &memory, sizeof memory) == 0) return std::nullopt;
  if (GetModuleFileNameW(static_cast<HMODULE>(memory.AllocationBase), path, MAX_PATH) == 0) return std::nullopt;
  return std::wstring(path);
}

}  // namespace

std::optional<ModuleVersionBlock> ReadModuleVersionBlock() {
  const std::optional<std::wstring> path = ModulePath();
  if (!path) return std::nullopt;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path->c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(path->c_str(), 0, size, block.data())) return std::nullopt;

  ModuleVersionBlock result;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The queries return pointers into block, so what they find is copied into result before block
  // is freed.
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr &&
      length >= sizeof *fixed) {
    result.fixed = ModuleVersionBlock::Fixed{fixed->dwProductVersionMS, fixed->dwProductVersionLS,
                                             fixed->dwFileFlagsMask, fixed->dwFileFlags};
  }
  WORD* translation = nullptr;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      translation != nullptr && length >= 2 * sizeof(WORD)) {
    wchar_t sub_block[64];
    // Only the first language and code page pair is used: 0x0409 and 0x04b0 give
    // \StringFileInfo\040904b0\InternalName, 37 characters, well within the 64.
    std::swprintf(sub_block, 64, L"\\StringFileInfo\\%04x%04x\\InternalName", translation[0], translation[1]);
    wchar_t* name = nullptr;
    if (VerQueryValueW(block.data(), sub_block, reinterpret_cast<void**>(&name), &length) &&
        name != nullptr && length > 0) {
      result.internalName = win32::FromWide(name);
    }
  }
  return result;
}

}  // namespace platform
