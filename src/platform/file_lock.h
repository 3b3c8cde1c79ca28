#pragma once
// An advisory lock that the processes sharing one folder take on a file in it,
// so that only one of them at a time changes what they share (flock here,
// LockFileEx on Windows). Two objects on the same file exclude each other also
// within one process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/text.h"

namespace platform {

class FileLock {
 public:
  // Holds nothing.
  FileLock() = default;
  // Releases the lock; the system also releases it when the process ends.
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries every few milliseconds until this object holds the lock on the file at
  // `path` (made, empty, when missing), `patience` has passed or `giveUp` answers
  // true; see held(). A file that cannot be opened gives an object holding nothing at once.
  [[nodiscard]] static FileLock Acquire(WStringView path, std::chrono::milliseconds patience,
                                        const std::function<bool()>& giveUp = {});

  [[nodiscard]] bool held() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void Release() noexcept;

  std::intptr_t handle_ = kNoHandle;  // a file descriptor here, a HANDLE on Windows
};

}  // namespace platform
