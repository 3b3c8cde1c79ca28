#include "slideshow/monitor_mapping.h"

#include <cstdint>

namespace slideshow {

platform::Rect FrameSourceRect(platform::Size frame, platform::Size monitor) {
  const platform::Rect whole{0, 0, frame.width, frame.height};
  if (frame.width <= 0 || frame.height <= 0 || monitor.width <= 0 || monitor.height <= 0) return whole;
  const std::int64_t frame_shape = std::int64_t{frame.width} * monitor.height;
  const std::int64_t monitor_shape = std::int64_t{monitor.width} * frame.height;
  if (frame_shape == monitor_shape) return whole;
  if (monitor_shape < frame_shape) {
    // The monitor is narrower: the full height, the middle columns.
    const auto width = static_cast<std::int32_t>(
        (2 * std::int64_t{monitor.width} * frame.height + monitor.height) / (2 * std::int64_t{monitor.height}));
    const std::int32_t left = (frame.width - width) / 2;
    return platform::Rect{left, 0, left + width, frame.height};
  }
  // The monitor is flatter: the full width, the middle rows.
  const auto height = static_cast<std::int32_t>(
      (2 * std::int64_t{monitor.height} * frame.width + monitor.width) / (2 * std::int64_t{monitor.width}));
  const std::int32_t top = (frame.height - height) / 2;
  return platform::Rect{0, top, frame.width, top + height};
}

}  // namespace slideshow
