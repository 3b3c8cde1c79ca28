#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"

namespace platform {
namespace {

// Pause between two attempts: short next to the few milliseconds a holder keeps it.
constexpr std::chrono::milliseconds kRetryPause{5};

}  // namespace

void FileLock::Release() noexcept {
  if (handle_ == kNoHandle) return;
  // Closing the descriptor releases its lock.
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

FileLock FileLock::Acquire(WStringView path, std::chrono::milliseconds patience,
                           const std::function<bool()>& giveUp) {
  // Never through a link: the lock file is made in the program's own folder only.
  const int fd = ::open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FileLock();
  const auto until = std::chrono::steady_clock::now() + patience;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    const bool retry = errno == EWOULDBLOCK || errno == EINTR;
    if (!retry || std::chrono::steady_clock::now() >= until || (giveUp && giveUp())) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  ::close(fd);
  return FileLock();
}

}  // namespace platform
