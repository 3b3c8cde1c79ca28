#include "platform/process.h"

#include <malloc.h>

#include <clocale>

#include "platform/linux/process_setup.h"

namespace platform {
namespace {

// Blocks from this size on get a memory mapping of their own.
constexpr int kLargeBlockBytes = 256 * 1024;

}  // namespace

void PrepareProcess() {
  // Photos and frames are blocks of megabytes made and freed on every slide. By default
  // malloc raises its mapping threshold once such a block is freed, and later ones land
  // in the heap, which they fragment and keep large: 10 MB and more of peak memory. A
  // fixed threshold maps every large block on its own and gives it back when freed.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
  // The user's locale, as GTK would set it (texts of other programs' windows, titles).
  std::setlocale(LC_ALL, "");
  linux_impl::PrepareSharedThreadPool();
}

}  // namespace platform
