#pragma once
// Files and folders by wide path, and the identity of the calling thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/text.h"

namespace platform {

// The native form of a wide path (UTF-8 bytes here, UTF-16 on Windows).
[[nodiscard]] std::filesystem::path NativePath(WStringView path);

// Length of a file name in the units the file system limits: UTF-8 bytes here,
// UTF-16 units on Windows.
[[nodiscard]] std::size_t NativeNameLength(WStringView name);

// The printable characters a file name may not hold on this system beside the
// separators: none here; ':', '*', '?', '"', '<', '>' and '|' on Windows.
[[nodiscard]] WStringView ForbiddenNameCharacters();

// True when the file system takes names that differ only in letter case for one
// file (Windows), false where they are two files.
[[nodiscard]] bool FileNamesIgnoreCase();

// True when something exists at the path (PathFileExistsW).
[[nodiscard]] bool FileExists(WStringView path);

// Size of the file in bytes, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> FileSize(WStringView path);

// Reads up to head.size() bytes from the start of the file at the native path, for
// reading only and with the least the system offers (no stream, no buffer, no
// change of the file's access time where that is allowed); the count read, 0 when
// the file cannot be opened or read. Meant for telling many files by their first bytes.
[[nodiscard]] std::size_t ReadFileHead(const std::filesystem::path& path, std::span<std::uint8_t> head);

// Creates the folder with every missing parent; false when it is not there afterwards.
bool CreateDirectories(WStringView path);

// Writes the bytes to a new temporary file (made exclusively, so never through a
// link) in the target's folder and renames it over `path` once all of them are
// written, so the final name never holds a partial file and a link at `path` is
// replaced, not followed; false (and no temporary left behind) when any step fails.
[[nodiscard]] bool WriteFileAtomically(WStringView path, std::span<const std::uint8_t> bytes);

// A file the program writes in its own data folder, opened without following a
// link at the last part of its path: O_NOFOLLOW here; on Windows a reparse point
// is refused. Closed by the destructor; errno holds the reason of a failure.
class OwnFile {
 public:
  enum class Mode {
    createNew,  // a new file (0644); fails when anything, a link included, has the name
    append,     // appends, creating the file when missing; fails on a link
  };
  // Check ok(); after a failure, IsLink(path) tells a link from other reasons.
  [[nodiscard]] static OwnFile Open(WStringView path, Mode mode);

  OwnFile() = default;
  ~OwnFile() { Close(); }
  OwnFile(OwnFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnFile& operator=(OwnFile&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Writes every byte; false (errno set) on the first failed write.
  [[nodiscard]] bool Write(const void* data, std::size_t size);
  // Closes the file; false (errno set) when the system reports a failed write.
  bool Close();

 private:
  explicit OwnFile(int fd) : fd_(fd) {}
  int fd_ = -1;  // a C run-time file descriptor on both platforms
};

// True when the last part of the path is a symbolic link (on Windows any reparse
// point), whether or not its target exists.
[[nodiscard]] bool IsLink(WStringView path);

// Removes the link at the path itself, never its target; false when there is
// no link there or it cannot be removed.
bool RemoveLink(WStringView path);

// The system's own description of the failure behind `error`, the errno value
// a file call of the C run-time left, without a trailing line break: strerror's
// text here, FormatMessage's for the same failure on Windows; "" when none.
[[nodiscard]] std::string FileErrorText(int error);

// Numeric id of the calling thread, as the log prints it (the kernel's thread id here).
[[nodiscard]] std::uint32_t CurrentThreadId();

}  // namespace platform
