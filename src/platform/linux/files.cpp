#include "platform/files.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace platform {

std::filesystem::path NativePath(WStringView path) {
  return std::filesystem::path(WideToUtf8(path));
}

bool FileExists(WStringView path) {
  struct stat st;
  return !path.empty() && ::stat(WideToUtf8(path).c_str(), &st) == 0;
}

std::optional<std::uint64_t> FileSize(WStringView path) {
  struct stat st;
  if (path.empty() || ::stat(WideToUtf8(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool CreateDirectories(WStringView path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(NativePath(path), ec);
  return std::filesystem::is_directory(NativePath(path), ec);
}

std::uint32_t CurrentThreadId() {
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

}  // namespace platform
