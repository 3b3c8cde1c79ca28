#include "platform/linux/x11/x_frame.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/linux/x11/x_errors.h"

namespace platform::linux_impl {
namespace {

struct Segment {
  XShmSegmentInfo info{};
  std::size_t size = 0;
};

// Every block of shared memory we hold, by its first byte, so a paint finds the
// segment a picture lies in.
std::map<const std::uint8_t*, Segment>& Segments() {
  static std::map<const std::uint8_t*, Segment> segments;
  return segments;
}

// The segment that holds `bytes` bytes from `first`; null when none does.
const Segment* SegmentHolding(const std::uint8_t* first, std::size_t bytes) {
  auto& segments = Segments();
  auto after = segments.upper_bound(first);
  if (after == segments.begin()) return nullptr;
  const auto& [start, segment] = *std::prev(after);
  const std::size_t offset = static_cast<std::size_t>(first - start);
  return offset + bytes <= segment.size ? &segment : nullptr;
}

class SharedMemory final : public std::pmr::memory_resource {
 public:
  explicit SharedMemory(Display* display) : display_(display) {
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    usable_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) != 0;
  }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (usable_) {
      if (void* block = AllocateShared(bytes)) return block;
    }
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    auto found = Segments().find(static_cast<const std::uint8_t*>(block));
    if (found == Segments().end()) {
      std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
      return;
    }
    // The server may still read it: detach there first (requests run in order).
    XShmDetach(display_, &found->second.info);
    XSync(display_, False);
    shmdt(found->second.info.shmaddr);
    Segments().erase(found);
  }

  [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // A new segment attached on both sides; null when that fails (the server is on
  // another machine, or the system's limits refuse it), and then never tried again.
  void* AllocateShared(std::size_t bytes) {
    Segment segment;
    segment.size = bytes;
    segment.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.info.shmid < 0) return nullptr;
    void* address = shmat(segment.info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(segment.info.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    segment.info.shmaddr = static_cast<char*>(address);
    segment.info.readOnly = True;
    ErrorTrap trap(gdk_x11_lookup_xdisplay(display_));
    const Status attached = XShmAttach(display_, &segment.info);
    const bool failed = trap.Failed();
    // Marked for removal now: it goes when both sides have let go, even after a crash.
    shmctl(segment.info.shmid, IPC_RMID, nullptr);
    if (attached == 0 || failed) {
      shmdt(address);
      usable_ = false;
      return nullptr;
    }
    Segments()[static_cast<const std::uint8_t*>(address)] = segment;
    return address;
  }

  Display* display_;
  bool usable_ = false;
};

// Nearest source pixel per target pixel, centre to centre, as the stretch of a
// GDI copy without smoothing does. The second monitor's copy of each fade frame goes
// through here, so rows are gathered with vector permutes where the CPU has them.
struct StretchColumns {
  std::vector<std::int32_t> source;  // the source column of each target column
  int width = 0;                     // of the source
};

StretchColumns ColumnsFor(int from, int to) {
  StretchColumns columns;
  columns.width = from;
  columns.source.resize(static_cast<std::size_t>(to));
  for (int x = 0; x < to; ++x) {
    columns.source[x] = static_cast<std::int32_t>((2 * std::int64_t{x} + 1) * from / (2 * std::int64_t{to}));
  }
  return columns;
}

void StretchRowPlain(const std::uint32_t* source, std::uint32_t* target, const StretchColumns& columns, int first,
                     int last) {
  for (int x = first; x < last; ++x) target[x] = source[columns.source[x]];
}

#if defined(__GNUC__) && defined(__x86_64__)
// Sixteen target pixels from one pair of source vectors: the 32 pixels from the first
// one they need, picked by a two-register permute. A step whose pixels lie further apart
// (a shrink by more than two) or that would read past the row is done pixel by pixel.
// Rows of the target that start on a 64-byte boundary are written with streaming stores:
// the X server reads them next, from another process.
__attribute__((target("avx512f"))) void StretchRowsAvx512(const PixelView& from, Bitmap& to,
                                                           const StretchColumns& columns) {
  constexpr int kLanes = 16;
  const int width = to.width();
  const std::int32_t* cols = columns.source.data();
  for (int y = 0; y < to.height(); ++y) {
    const auto source_y = static_cast<std::int32_t>((2 * std::int64_t{y} + 1) * from.height / (2 * std::int64_t{to.height()}));
    const auto* source = reinterpret_cast<const std::uint32_t*>(from.pixels + static_cast<std::ptrdiff_t>(source_y) * from.stride);
    auto* target = reinterpret_cast<std::uint32_t*>(to.row(y));
    const bool stream = (reinterpret_cast<std::uintptr_t>(target) & 63) == 0;
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
      const std::int32_t first = cols[x];
      if (cols[x + kLanes - 1] - first >= 2 * kLanes || first + 2 * kLanes > columns.width) {
        StretchRowPlain(source, target, columns, x, x + kLanes);
        continue;
      }
      const __m512i index = _mm512_sub_epi32(_mm512_loadu_si512(cols + x), _mm512_set1_epi32(first));
      const __m512i pixels = _mm512_permutex2var_epi32(_mm512_loadu_si512(source + first), index,
                                                       _mm512_loadu_si512(source + first + kLanes));
      if (stream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(target + x), pixels);
      else
        _mm512_storeu_si512(target + x, pixels);
    }
    StretchRowPlain(source, target, columns, x, width);
  }
  _mm_sfence();
}
#endif

void StretchInto(const PixelView& from, Bitmap& to) {
  const StretchColumns columns = ColumnsFor(from.width, to.width());
#if defined(__GNUC__) && defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return StretchRowsAvx512(from, to, columns);
#endif
  for (int y = 0; y < to.height(); ++y) {
    const auto source_y = static_cast<std::int32_t>((2 * std::int64_t{y} + 1) * from.height / (2 * std::int64_t{to.height()}));
    const auto* source = reinterpret_cast<const std::uint32_t*>(from.pixels + static_cast<std::ptrdiff_t>(source_y) * from.stride);
    StretchRowPlain(source, reinterpret_cast<std::uint32_t*>(to.row(y)), columns, 0, to.width());
  }
}

bool Usable(const PixelView& picture) {
  return picture.pixels != nullptr && picture.width > 0 && picture.height > 0 &&
         picture.stride >= picture.width * 4 && picture.stride % 4 == 0;
}

}  // namespace

void StretchNearest(const PixelView& from, Bitmap& to) { StretchInto(from, to); }

std::pmr::memory_resource* SharedMemoryFor(Display* display) {
  // One display per program; its resource lives until the program ends.
  static std::map<Display*, std::unique_ptr<SharedMemory>> resources;
  std::unique_ptr<SharedMemory>& resource = resources[display];
  if (!resource) resource = std::make_unique<SharedMemory>(display);
  return resource.get();
}

class DirectPainter final : public Painter {
 public:
  explicit DirectPainter(FrameTarget& target) : target_(target) {}

  void FillBlack(const Rect& area) override {
    if (area.empty()) return;
    XSetForeground(target_.display_, target_.gc_, 0);
    XFillRectangle(target_.display_, target_.window_, target_.gc_, area.left, area.top,
                   static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()));
  }

  void Copy(const PixelView& picture, Point at) override { Put(picture, at); }

  void Stretch(const PixelView& picture, const Rect& to) override {
    if (to.empty() || !Usable(picture)) return;
    if (to.width() == picture.width && to.height() == picture.height) {
      Put(picture, Point{to.left, to.top});
      return;
    }
    Bitmap& stretched = target_.stretched_;
    if (stretched.width() != to.width() || stretched.height() != to.height()) {
      stretched = Bitmap();  // the old one goes before the new one is made
      stretched = Bitmap(to.width(), to.height(), 32, false, SharedMemoryFor(target_.display_));
    }
    StretchNearest(picture, stretched);
    Put(ViewOf(stretched), Point{to.left, to.top});
  }

 private:
  // Hands the picture to the server: from shared memory when it lies there, else
  // through the connection. The pixels are read later, by the server.
  void Put(const PixelView& picture, Point at) {
    if (!Usable(picture)) return;
    Display* display = target_.display_;
    const std::size_t span = static_cast<std::size_t>(picture.stride) * (picture.height - 1) + picture.width * 4;
    if (const Segment* segment = SegmentHolding(picture.pixels, span)) {
      // The image starts at a whole row of the segment (a frame's first byte is the
      // segment's), so the server's bound check covers whole rows.
      const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(picture.pixels) - segment->info.shmaddr);
      const std::size_t stride = static_cast<std::size_t>(picture.stride);
      const std::size_t first_row = offset / stride;
      const int source_x = static_cast<int>(offset % stride) / 4;
      if ((first_row + picture.height) * stride <= segment->size && source_x + picture.width <= picture.stride / 4) {
        XShmSegmentInfo info = segment->info;
        XImage* image = XShmCreateImage(display, target_.visual_, static_cast<unsigned>(target_.depth_), ZPixmap,
                                        segment->info.shmaddr + first_row * stride, &info,
                                        static_cast<unsigned>(picture.stride / 4),
                                        static_cast<unsigned>(picture.height));
        if (image != nullptr) {
          image->bytes_per_line = picture.stride;
          XShmPutImage(display, target_.window_, target_.gc_, image, source_x, 0, at.x, at.y,
                       static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height), False);
          XFree(image);
          return;
        }
      }
    }
    XImage* image = XCreateImage(display, target_.visual_, static_cast<unsigned>(target_.depth_), ZPixmap, 0,
                                 const_cast<char*>(reinterpret_cast<const char*>(picture.pixels)),
                                 static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height), 32,
                                 picture.stride);
    if (image == nullptr) return;
    image->byte_order = LSBFirst;
    XPutImage(display, target_.window_, target_.gc_, image, 0, 0, at.x, at.y, static_cast<unsigned>(picture.width),
              static_cast<unsigned>(picture.height));
    image->data = nullptr;  // the picture's own memory
    XDestroyImage(image);
  }

  FrameTarget& target_;
};

std::unique_ptr<FrameTarget> FrameTarget::For(Display* display, ::Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return nullptr;
  const Visual* visual = attributes.visual;
  if (attributes.depth != 24 || visual == nullptr || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF || ImageByteOrder(display) != LSBFirst) {
    return nullptr;
  }
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  bool four_bytes = false;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == 24) four_bytes = formats[i].bits_per_pixel == 32;
  }
  if (formats != nullptr) XFree(formats);
  if (!four_bytes) return nullptr;
  return std::unique_ptr<FrameTarget>(new FrameTarget(display, window, attributes.visual, attributes.depth));
}

FrameTarget::FrameTarget(Display* display, ::Window window, Visual* visual, int depth)
    : display_(display), window_(window), visual_(visual), depth_(depth), gc_(XCreateGC(display, window, 0, nullptr)) {}

FrameTarget::~FrameTarget() { XFreeGC(display_, gc_); }

std::unique_ptr<Painter> FrameTarget::BeginPaint() { return std::make_unique<DirectPainter>(*this); }

void FrameTarget::Finish() { XSync(display_, False); }

}  // namespace platform::linux_impl
