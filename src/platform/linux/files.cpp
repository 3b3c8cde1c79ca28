/*
 * Answers file queries and does reads and writes through POSIX calls, converting wide paths to
 * UTF-8 on the way. Failures come back as false, zero, an empty optional or a closed OwnFile.
 * OwnFile carries one descriptor from Open through Write to Close and leaves the reason for a
 * failure in errno. FileErrorText turns such a number into text, so save errno before another call
 * changes it.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace platform {

std::filesystem::path NativePath(WStringView path) {
  return std::filesystem::path(WideToUtf8(path));
}

// Counts UTF-8 bytes, not characters, as Linux limits names in bytes: "é" counts as 2.
std::size_t NativeNameLength(WStringView name) { return WideToUtf8(name).size(); }

WStringView ForbiddenNameCharacters() { return {}; }

bool FileNamesIgnoreCase() { return false; }

// stat follows links, so a link whose target is gone counts as absent.
bool FileExists(WStringView path) {
  struct stat st;
  return !path.empty() && ::stat(WideToUtf8(path).c_str(), &st) == 0;
}

std::optional<std::uint64_t> FileSize(WStringView path) {
  struct stat st;
  if (path.empty() || ::stat(WideToUtf8(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t ReadFileHead(const std::filesystem::path& path, std::span<std::uint8_t> head) {
  // O_NONBLOCK: a FIFO put in place of the file after it was listed does not hold the
  // caller up. O_NOATIME is for the owner's files only; others are opened without it.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) return 0;
  std::size_t got = 0;
  // A read may return less than asked, so this repeats until the head is full, the file ends or an
  // error occurs; bytes already read still count.
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got;
}

bool CreateDirectories(WStringView path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(NativePath(path), ec);
  // The final check decides: a folder that already existed is a success, a plain file of that name
  // is not.
  return std::filesystem::is_directory(NativePath(path), ec);
}

bool WriteFileAtomically(WStringView path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) return false;
  const std::string target = WideToUtf8(path);
  const size_t slash = target.find_last_of('/');
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string temp = folder + "/.photoscr-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // mkstemp makes the file 0600; a saved file gets the usual permissions.
  ok = ok && ::fchmod(fd, 0644) == 0;
  // close stands first so that the descriptor is released even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  // rename replaces an existing target in one step, so readers see either the old or the new file.
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

OwnFile OwnFile::Open(WStringView path, Mode mode) {
  if (path.empty()) {
    errno = ENOENT;
    return OwnFile();
  }
  // createNew fails when the name exists; the other mode adds to the end.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == Mode::createNew ? O_EXCL : O_APPEND);
  int fd = -1;
  do {
    fd = ::open(WideToUtf8(path).c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return OwnFile(fd);
}

bool OwnFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so the caller gets EIO as the reason.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OwnFile::Close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close fails; never close it twice.
  return ::close(std::exchange(fd_, -1)) == 0;
}

bool IsLink(WStringView path) {
  // lstat examines the link itself, so dangling links are found too.
  struct stat st;
  return !path.empty() && ::lstat(WideToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveLink(WStringView path) { return IsLink(path) && ::unlink(WideToUtf8(path).c_str()) == 0; }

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
