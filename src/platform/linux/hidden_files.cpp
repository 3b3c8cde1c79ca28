/*
 * Counts a directory entry as hidden when its name begins with a dot.
 */
#include "platform/hidden_files.h"

namespace platform {

bool IsHiddenEntry(const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return !name.empty() && name[0] == '.';
}

}  // namespace platform
