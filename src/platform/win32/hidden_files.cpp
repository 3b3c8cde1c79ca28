/*
 * Counts an entry as hidden by a leading dot or by its hidden or system attribute.
 */
#include "platform/hidden_files.h"

#include <windows.h>

namespace platform {

bool IsHiddenEntry(const std::filesystem::directory_entry& entry) {
  const std::wstring name = entry.path().filename().wstring();
  if (!name.empty() && name[0] == L'.') return true;
  const DWORD attributes = GetFileAttributesW(entry.path().c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set and would match the mask, so it is ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

}  // namespace platform
