#pragma once
// Frames composed straight into memory the compositor reads: the pixels of a frame
// bitmap live in a memfd, and a paint that shows such a frame whole hands the
// compositor that memory as a wl_buffer instead of copying it into a buffer of the
// window's own. A compositor may read a buffer until the next one replaces it, so a
// frame about to be composed again is first swapped for pixels it no longer holds.

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>

#include "platform/bitmap.h"
#include "platform/window_system.h"

namespace platform::linux_impl {

// One block of shared pixels (the storage of one frame bitmap).
struct SharedBlock {
  std::uint8_t* pixels = nullptr;
  std::size_t bytes = 0;
  int fd = -1;
  wl_buffer* buffer = nullptr;  // over the whole block, in the shape last shown
  Size shape;
  bool held = false;  // the compositor may still read it
};

// Where frame bitmaps keep their pixels once ShareFramesWith was called: zero-filled
// memfd blocks; ordinary memory when a memfd cannot be made.
[[nodiscard]] std::pmr::memory_resource* SharedFrameMemory();

// The compositor's shared memory and the queue its buffer releases arrive on; the
// blocks made from now on can be handed to it. `forget` is called with each block
// just before it goes, while its pixels are still mapped.
void ShareFramesWith(wl_shm* shm, wl_event_queue* queue, void (*forget)(const SharedBlock& block));

// The block that `picture` covers whole (its first pixel starts the block and its
// rows follow one another), null for any other picture.
[[nodiscard]] SharedBlock* SharedBlockOf(const PixelView& picture);

// The block's wl_buffer in the shape of `picture` (made when first asked, again when
// the shape changed); null when the compositor's memory is unknown or it failed.
[[nodiscard]] wl_buffer* BufferOf(SharedBlock& block, const PixelView& picture);

// Readies `frame` to be composed again: while the compositor still holds its pixels
// it is swapped for pixels of the same size it does not hold (made when needed, at
// most a few per size; `wait` dispatches until its argument holds or a time passed).
void PrepareSharedFrame(Bitmap& frame, const std::function<void(const std::function<bool()>&)>& wait);

}  // namespace platform::linux_impl
