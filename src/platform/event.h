#pragma once
// A manual-reset event: once set it stays set, waking every waiter, until reset.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event; waiters wake and later waits return at once until Reset.
  void Set() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      signalled_ = true;
    }
    changed_.notify_all();
  }

  // Makes the event non-signalled.
  void Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
  }

  // Blocks until the event is signalled.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
  }

  // True when the event is signalled within the time; 0 only tests it.
  [[nodiscard]] bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return signalled_; });
  }

  // True when the event is signalled now.
  [[nodiscard]] bool IsSet() {
    std::lock_guard<std::mutex> guard(mutex_);
    return signalled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

}  // namespace platform
