/*
 * Keeps frame pixels in memfd blocks and lists each block, so the address of a picture's first
 * pixel leads to its wl_buffer and to whether the compositor holds it. A block is listed when
 * allocated, gets its buffer when first shown, is marked held by the painter that hands it over
 * and unmarked by the release event. PrepareSharedFrame trades held pixels for a spare before the
 * next composition. ShareFramesWith turns sharing on, and with null must run before the display is
 * disconnected.
 */
#include "platform/linux/wayland/shared_frames.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform::linux_impl {
namespace {

// The frames of one size the compositor may hold at once beside the one composed:
// the one on screen and the one it has not let go of yet.
constexpr std::size_t kSparesPerSize = 2;

// Blocks sit behind unique_ptr so their addresses survive growth of the vector: each buffer's
// release listener keeps a raw pointer to its block.
struct Shared {
  wl_shm* shm = nullptr;
  wl_event_queue* queue = nullptr;
  void (*forget)(const SharedBlock&) = nullptr;
  std::vector<std::unique_ptr<SharedBlock>> blocks;
  // Frames swapped out while the compositor held them, ready to be swapped back in.
  std::vector<Bitmap> spares;
};

Shared& State() {
  static Shared* shared = new Shared();  // outlives every bitmap, also at exit
  return *shared;
}

void OnRelease(void* data, wl_buffer*) { static_cast<SharedBlock*>(data)->held = false; }
const wl_buffer_listener kReleaseListener = {OnRelease};

// Clears `held` as well, since a destroyed wl_buffer delivers no release event and the block would
// otherwise count as held for good.
void DropBuffer(SharedBlock& block) {
  if (block.buffer != nullptr) wl_buffer_destroy(std::exchange(block.buffer, nullptr));
  block.held = false;
}

class FrameMemory final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    // mmap refuses a length of zero and promises only page alignment. Memory from this and the
    // other fallbacks is not listed in `blocks`, which is how do_deallocate tells it apart.
    if (bytes == 0 || alignment > 4096) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    const int fd = memfd_create("photoscr-frame", MFD_CLOEXEC);
    if (fd < 0) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    void* pixels = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
      pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (pixels == MAP_FAILED) {
      close(fd);
      return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    auto block = std::make_unique<SharedBlock>();
    block->pixels = static_cast<std::uint8_t*>(pixels);
    block->bytes = bytes;
    block->fd = fd;
    State().blocks.push_back(std::move(block));
    return pixels;
  }

  void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
    auto& blocks = State().blocks;
    const auto it =
        std::find_if(blocks.begin(), blocks.end(), [pointer](const auto& b) { return b->pixels == pointer; });
    if (it == blocks.end()) {
      std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
      return;
    }
    // `forget` compares addresses with the block's range, so it runs before the mapping goes;
    // erase comes last because it frees the record itself.
    if (State().forget != nullptr) State().forget(**it);
    DropBuffer(**it);
    munmap((*it)->pixels, (*it)->bytes);
    close((*it)->fd);
    blocks.erase(it);
  }

  [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

SharedBlock* BlockAt(const std::uint8_t* pixels) {
  for (const auto& block : State().blocks) {
    if (block->pixels == pixels) return block.get();
  }
  return nullptr;
}

bool Held(const Bitmap& frame) {
  const SharedBlock* block = frame.empty() ? nullptr : BlockAt(frame.row(0));
  return block != nullptr && block->held;
}

}  // namespace

std::pmr::memory_resource* SharedFrameMemory() {
  static FrameMemory* memory = new FrameMemory();  // outlives every bitmap
  return State().shm != nullptr ? memory : std::pmr::new_delete_resource();
}

void ShareFramesWith(wl_shm* shm, wl_event_queue* queue, void (*forget)(const SharedBlock& block)) {
  Shared& shared = State();
  // Clearing the spares removes their entries from `blocks`, so it must come before the loop over
  // that list. Blocks of bitmaps still alive lose only their wl_buffer and stay mapped.
  if (shm == nullptr) {
    shared.spares.clear();
    for (const auto& block : shared.blocks) DropBuffer(*block);
  }
  shared.shm = shm;
  shared.queue = queue;
  shared.forget = forget;
}

SharedBlock* SharedBlockOf(const PixelView& picture) {
  // Rows must be packed: 1920 x 1080 needs a stride of 7680 and 8294400 bytes. A narrower part of
  // a frame has a stride longer than its own rows and is turned down.
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0 || picture.stride != picture.width * 4) {
    return nullptr;
  }
  SharedBlock* block = BlockAt(picture.pixels);
  if (block == nullptr ||
      static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height) > block->bytes) {
    return nullptr;
  }
  return block;
}

wl_buffer* BufferOf(SharedBlock& block, const PixelView& picture) {
  const Shared& shared = State();
  if (shared.shm == nullptr) return nullptr;
  const Size shape{picture.width, picture.height};
  if (block.buffer != nullptr && block.shape == shape) return block.buffer;
  DropBuffer(block);
  wl_shm_pool* pool = wl_shm_create_pool(shared.shm, block.fd, static_cast<std::int32_t>(block.bytes));
  block.buffer = wl_shm_pool_create_buffer(pool, 0, picture.width, picture.height, picture.stride,
                                           WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  if (block.buffer == nullptr) return nullptr;
  block.shape = shape;
  // Releases then arrive on the queue that a waiting paint dispatches.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(block.buffer), shared.queue);
  wl_buffer_add_listener(block.buffer, &kReleaseListener, &block);
  return block.buffer;
}

void PrepareSharedFrame(Bitmap& frame, const std::function<void(const std::function<bool()>&)>& wait) {
  if (!Held(frame)) return;
  auto& spares = State().spares;
  // Spares of another size are left from before a resize: gone once let go of.
  std::erase_if(spares, [&frame](const Bitmap& spare) {
    return (spare.width() != frame.width() || spare.height() != frame.height()) && !Held(spare);
  });
  const auto free_spare = [&]() -> Bitmap* {
    for (Bitmap& spare : spares) {
      if (spare.width() == frame.width() && spare.height() == frame.height() && !Held(spare)) return &spare;
    }
    return nullptr;
  };
  Bitmap* spare = free_spare();
  const auto same_size = std::count_if(spares.begin(), spares.end(), [&frame](const Bitmap& s) {
    return s.width() == frame.width() && s.height() == frame.height();
  });
  // Held spares count too, so one size has at most three sets of pixels: two spares and the frame.
  if (spare == nullptr && static_cast<std::size_t>(same_size) < kSparesPerSize) {
    try {
      spares.emplace_back(frame.width(), frame.height(), 32, false, SharedFrameMemory());
      spare = &spares.back();
    } catch (const std::bad_alloc&) {
      return;  // composed where it is: at worst one frame shows half drawn
    }
  }
  // The predicate stores its find in `spare`; if the wait gives up, that stays null and the frame
  // is composed in place.
  if (spare == nullptr) wait([&] { return (spare = free_spare()) != nullptr; });
  // The held pixels join the spares and serve again once released.
  if (spare != nullptr) std::swap(frame, *spare);
}

}  // namespace platform::linux_impl
