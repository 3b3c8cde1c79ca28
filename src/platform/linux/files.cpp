/*
 * Implements file helpers on POSIX calls, turning wide paths into UTF-8 at each call. Failures
 * come back as false or an empty optional instead of exceptions from the file system calls.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

std::filesystem::path NativePath(WStringView path) {
  return std::filesystem::path(WideToUtf8(path));
}

// Counts UTF-8 bytes, not characters: "é" gives 2.
std::size_t NativeNameLength(WStringView name) { return WideToUtf8(name).size(); }

bool FileExists(WStringView path) {
  struct stat st;
  // stat follows symbolic links, so a dangling link counts as missing, while a folder counts as
  // existing.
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
  // create_directories returns false for a folder that already exists, so the result is checked
  // instead.
  return std::filesystem::is_directory(NativePath(path), ec);
}

bool WriteFileAtomically(WStringView path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) return false;
  const std::string target = WideToUtf8(path);
  const size_t slash = target.find_last_of('/');
  // rename cannot cross file systems, so the temporary file goes beside the target: "/a.png" gives
  // "/", "a.png" gives ".".
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string temp = folder + "/.photoscr-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may be partial, so done advances by n; zero counts as failure, or the loop could
    // spin forever.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // mkstemp makes the file 0600; a saved file gets the usual permissions.
  ok = ok && ::fchmod(fd, 0644) == 0;
  // close comes first so that it runs even after a failure.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::uint32_t CurrentThreadId() {
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

std::string FileErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r: thread-safe, and it may return a static text instead of the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
