#pragma once
// Waiting for what another thread or process does, without a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Longest a test waits for downloads and walks; on loopback they take milliseconds.
inline constexpr auto kPatience = std::chrono::seconds(20);

// Asks done every 10 ms until it holds or patience has passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace test_support
