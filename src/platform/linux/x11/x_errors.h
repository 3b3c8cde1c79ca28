#pragma once
// X errors of requests about windows of other programs, which may vanish between
// any two requests: an untrapped error would end the program.

#include <gdk/gdkx.h>

#include <cstdint>

namespace platform::linux_impl {

// X11 resource ids have 29 bits; anything larger names nothing.
inline constexpr std::uint64_t kLargestXid = 0x1FFFFFFF;

// Traps X errors from construction to Failed() or destruction; both wait for the
// server's answers.
class ErrorTrap {
 public:
  explicit ErrorTrap(GdkDisplay* display) : display_(display) { gdk_x11_display_error_trap_push(display_); }
  ~ErrorTrap() {
    if (!popped_) static_cast<void>(Failed());  // a request that failed left nothing to undo
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // True when a request since construction failed; ends the trap.
  [[nodiscard]] bool Failed() {
    popped_ = true;
    return gdk_x11_display_error_trap_pop(display_) != 0;
  }

 private:
  GdkDisplay* display_;
  bool popped_ = false;
};

}  // namespace platform::linux_impl
