/*
 * Takes an exclusive lock on a whole file, made when missing, and keeps its open handle as an
 * integer in the returned FileLock. Acquire polls until the lock is free, the patience runs out or
 * giveUp returns true; Release gives up the lock, then the handle. A failure yields a
 * default-built FileLock, with no reason given.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include <thread>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Pause between two attempts: short next to the few milliseconds a holder keeps it.
constexpr std::chrono::milliseconds kRetryPause{5};

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

void FileLock::Release() noexcept {
  // A second call finds kNoHandle and does nothing, so the handle is closed once.
  if (handle_ == kNoHandle) return;
  OVERLAPPED whole{};
  UnlockFileEx(AsHandle(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

FileLock FileLock::Acquire(WStringView path, std::chrono::milliseconds patience,
                           const std::function<bool()>& giveUp) {
  const WString name(path);
  const HANDLE file = CreateFileW(NativePath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileLock();
  // Never through a reparse point: the lock file is made in the program's own folder only.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    return FileLock();
  }
  const auto until = std::chrono::steady_clock::now() + patience;
  while (true) {
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      return FileLock(reinterpret_cast<std::intptr_t>(file));
    }
    // Only a lock held elsewhere is worth another try. The deadline is tested after the attempt,
    // so zero patience still tries once; an empty giveUp is skipped.
    if (GetLastError() != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= until || (giveUp && giveUp())) {
      break;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  CloseHandle(file);
  return FileLock();
}

}  // namespace platform
