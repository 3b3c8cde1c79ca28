// The Wayland window system, on wayland-client directly: one layer-shell surface
// per output on the overlay layer for the slideshow, an xdg_toplevel for -window,
// frames drawn straight into a few shared-memory buffers that are reused once the
// compositor lets go of them, paced by frame callbacks. The display's events come
// into GLib's main context through a source of our own.

#include <fcntl.h>
#include <glib-unix.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ext-idle-notify-v1-client.h"
#include "idle-inhibit-unstable-v1-client.h"
#include "kde-idle-client.h"
#include "platform/linux/wayland/shared_frames.h"
#include "platform/linux/wayland/shm_painter.h"
#include "platform/linux/window_driver.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace platform {
namespace {

using linux_impl::MemoryPainter;
using linux_impl::PixelTarget;
using linux_impl::SharedBlock;

// Buffers per surface: one on screen, one the compositor may still read, one drawn.
constexpr std::size_t kBuffers = 3;
// The longest a paint waits for the compositor (a frame callback, a free buffer): a
// surface that is not shown gets no frame callbacks, and a paint must end.
constexpr int kPaintWaitMs = 100;
constexpr std::int32_t kWheelNotch = 120;
constexpr std::uint32_t kKeyF10 = kKeyF1 + 9;

struct Output {
  std::uint32_t name = 0;  // in the registry
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  Rect logical;  // in the compositor's layout
  std::int32_t scale = 1;
  bool has_logical = false;
};

struct WaylandWindow;

struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  zxdg_output_manager_v1* xdg_outputs = nullptr;
  zwlr_layer_shell_v1* layer_shell = nullptr;
  xdg_wm_base* wm_base = nullptr;
  zwp_idle_inhibit_manager_v1* inhibit_manager = nullptr;
  ext_idle_notifier_v1* idle_notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* key_state = nullptr;
  wl_event_queue* paint_queue = nullptr;  // frame callbacks and buffer releases
  // The cursor shown over an ordinary window: the theme's arrow, loaded when first needed.
  wl_cursor_theme* cursor_theme = nullptr;
  wl_surface* cursor_surface = nullptr;
  // Key repeat, which a Wayland client makes itself: the rate (per second) and the
  // delay the compositor gave, the key held and the timer that repeats it.
  std::int32_t repeat_rate = 25;
  std::int32_t repeat_delay_ms = 600;
  std::uint32_t repeat_key = 0;  // evdev number + 8; 0 when none
  guint repeat_timer = 0;
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<WaylandWindow*> windows;  // ours, oldest first
  WaylandWindow* pointer_focus = nullptr;
  WaylandWindow* keyboard_focus = nullptr;
  // The pointer's position in the layout, once a surface of ours has seen it.
  std::optional<Point> pointer_at;
  // Positions are reported shifted by this: when CursorPosition was asked before the
  // pointer was seen, the first position seen is reported as the one it answered.
  std::optional<Point> answered_unknown;
  Point shift;
};

Connection g;

// --- shared-memory buffers --------------------------------------------------------

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint8_t* pixels = nullptr;
  std::size_t bytes = 0;
  PixelTarget target;
  bool busy = false;  // the compositor holds it
};

void OnBufferRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {OnBufferRelease};

void FreeBuffer(Buffer& buffer) {
  if (buffer.buffer != nullptr) wl_buffer_destroy(buffer.buffer);
  if (buffer.pixels != nullptr) munmap(buffer.pixels, buffer.bytes);
  buffer = Buffer{};
}

// A buffer of width x height XRGB pixels in memory shared with the compositor.
bool MakeBuffer(Buffer& buffer, std::int32_t width, std::int32_t height) {
  const std::int32_t stride = width * 4;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("photoscr-frame", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return false;
  }
  void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(g.shm, fd, static_cast<std::int32_t>(bytes));
  buffer.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  buffer.pixels = static_cast<std::uint8_t*>(pixels);
  buffer.bytes = bytes;
  buffer.target = PixelTarget{width, height, stride, buffer.pixels};
  buffer.busy = false;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(buffer.buffer), g.paint_queue);
  wl_buffer_add_listener(buffer.buffer, &kBufferListener, &buffer);
  return true;
}

// Dispatches the paint queue until `done` or kPaintWaitMs passed.
void WaitForCompositor(const std::function<bool()>& done) {
  const gint64 until = g_get_monotonic_time() + gint64{kPaintWaitMs} * 1000;
  wl_display_flush(g.display);
  while (!done()) {
    if (wl_display_dispatch_queue_pending(g.display, g.paint_queue) > 0) continue;
    const gint64 left_us = until - g_get_monotonic_time();
    if (left_us <= 0) return;
    while (wl_display_prepare_read_queue(g.display, g.paint_queue) != 0) {
      wl_display_dispatch_queue_pending(g.display, g.paint_queue);
    }
    wl_display_flush(g.display);
    pollfd poll_fd{wl_display_get_fd(g.display), POLLIN, 0};
    if (poll(&poll_fd, 1, static_cast<int>((left_us + 999) / 1000)) > 0) {
      if (wl_display_read_events(g.display) != 0) return;  // the connection broke
    } else {
      wl_display_cancel_read(g.display);
    }
  }
}

// --- windows ------------------------------------------------------------------------

struct WaylandWindow final : WindowState {
  bool Alive() const override { return surface != nullptr || homeless; }
  void Show() override;
  void Paint() override;
  void Release() override;
  bool ForceForeground() override { return surface != nullptr && layer != nullptr; }

  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zwp_idle_inhibitor_v1* inhibitor = nullptr;
  Output* output = nullptr;        // a layer surface's output
  WaylandWindow* mirror_of = nullptr;  // a surface of ours on an output added during the run
  bool configured = false;
  // A slideshow window whose output went away: it has no surface until an output
  // comes, but it stays for its owner (its timers run, its paints draw nothing).
  bool homeless = false;
  // The output's buffer scale: `area` counts buffer pixels (the size in the layout
  // times this), so frames are composed at the output's own resolution.
  std::int32_t scale = 1;
  std::array<Buffer, kBuffers> buffers;  // for what is not a whole frame in shared memory
  PixelView last;                        // the last frame shown, while its pixels live
  // What is not black in the frame shown, in buffer pixels, while only whole frames
  // in shared memory went to the compositor: outside it nothing needs drawing again.
  std::optional<Rect> lit;
  wl_callback* frame = nullptr;  // the last frame's callback, until the compositor showed it
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  Size opaque_size;  // of the opaque region last set
};

Rect ClientRect(const WaylandWindow& window) { return Rect{0, 0, window.area.width(), window.area.height()}; }

// The primary output's top left: virtual-screen coordinates are relative to it.
Point PrimaryOrigin() {
  for (const auto& output : g.outputs) {
    if (output->has_logical) return Point{output->logical.left, output->logical.top};
  }
  return Point{};
}

Rect ToVirtual(const Rect& layout) {
  const Point origin = PrimaryOrigin();
  return Rect{layout.left - origin.x, layout.top - origin.y, layout.right - origin.x, layout.bottom - origin.y};
}

// An output as a monitor: at its place in the layout, as large as its buffers (its
// size in the layout times its scale), so a HiDPI output gets frames of its own
// resolution.
Rect MonitorOf(const Output& output) {
  const Rect place = ToVirtual(output.logical);
  const std::int32_t scale = std::max(output.scale, 1);
  return Rect{place.left, place.top, place.left + place.width() * scale, place.top + place.height() * scale};
}

void OnFrameDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* window = static_cast<WaylandWindow*>(data);
  wl_callback_destroy(callback);
  if (window->frame == callback) window->frame = nullptr;
}
const wl_callback_listener kFrameListener = {OnFrameDone};

Buffer* FreeBufferOf(WaylandWindow& window, std::int32_t width, std::int32_t height) {
  for (Buffer& buffer : window.buffers) {
    if (buffer.buffer != nullptr && !buffer.busy && (buffer.target.width != width || buffer.target.height != height)) {
      FreeBuffer(buffer);
    }
  }
  for (Buffer& buffer : window.buffers) {
    if (buffer.buffer != nullptr && !buffer.busy) return &buffer;
  }
  for (Buffer& buffer : window.buffers) {
    if (buffer.buffer == nullptr) return MakeBuffer(buffer, width, height) ? &buffer : nullptr;
  }
  return nullptr;
}

// A free buffer of the window's own, waiting for the compositor to let go of one;
// null when none came.
Buffer* TakeOwnBuffer(WaylandWindow& window, std::int32_t width, std::int32_t height) {
  Buffer* buffer = FreeBufferOf(window, width, height);
  if (buffer == nullptr) {
    WaitForCompositor([&] { return (buffer = FreeBufferOf(window, width, height)) != nullptr; });
  }
  return buffer;
}

// The smallest rectangle holding both; either may be empty.
Rect Union(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// The painter of one paint. A frame in shared memory copied whole onto the window
// goes to the compositor as it is; anything else is drawn into a buffer of the
// window's own, taken at the first drawing.
class SurfacePainter final : public Painter {
 public:
  SurfacePainter(WaylandWindow& window, std::int32_t width, std::int32_t height)
      : window_(window), width_(width), height_(height) {}

  void FillBlack(const Rect& area) override { Drawn().FillBlack(area); }
  void Copy(const PixelView& picture, Point at) override {
    if (painter_ == nullptr && handed_ == nullptr && at == Point{} &&
        picture.width == width_ && picture.height == height_) {
      handed_ = linux_impl::SharedBlockOf(picture);
      if (handed_ != nullptr) {
        view_ = picture;
        return;
      }
    }
    Drawn().Copy(picture, at);
  }
  void Stretch(const PixelView& picture, const Rect& to) override { Drawn().Stretch(picture, to); }

  // What to attach once the handler has painted (a buffer of the window's own when it
  // drew nothing); null when no buffer came. `damage` is set to what changed since the
  // frame before, in buffer pixels.
  wl_buffer* Result(Rect& damage) {
    damage = Rect{0, 0, width_, height_};
    if (handed_ != nullptr) {
      if (wl_buffer* buffer = linux_impl::BufferOf(*handed_, view_)) {
        handed_->held = true;
        window_.last = view_;
        // Black around the photo in both frames stays as it is on screen.
        const Rect lit = linux_impl::LitArea(view_);
        if (window_.lit) damage = Union(*window_.lit, lit);
        window_.lit = lit;
        // The window's own buffers wait unused while frames go straight through.
        for (Buffer& own : window_.buffers) {
          if (!own.busy) FreeBuffer(own);
        }
        return buffer;
      }
    }
    (void)Drawn();
    window_.lit.reset();
    if (own_ == nullptr) return nullptr;
    own_->busy = true;
    window_.last = PixelView{own_->target.width, own_->target.height, own_->target.stride, own_->pixels};
    return own_->buffer;
  }

 private:
  MemoryPainter& Drawn() {
    if (painter_ == nullptr) {
      own_ = TakeOwnBuffer(window_, width_, height_);
      painter_ = std::make_unique<MemoryPainter>(own_ != nullptr ? own_->target : PixelTarget{}, 1);
      if (handed_ != nullptr) {
        painter_->Copy(view_, Point{});
        handed_ = nullptr;
      }
    }
    return *painter_;
  }

  WaylandWindow& window_;
  std::int32_t width_;  // in buffer pixels
  std::int32_t height_;
  SharedBlock* handed_ = nullptr;
  PixelView view_;
  Buffer* own_ = nullptr;
  std::unique_ptr<MemoryPainter> painter_;
};

void PaintMirrors(const WaylandWindow& source);

// Draws one frame and hands it to the compositor; the frame before it must have been
// shown first (or kPaintWaitMs passed), which paces a fade at the output's refresh
// rate.
void WaylandWindow::Paint() {
  if ((surface == nullptr && !homeless) || area.empty()) return;
  if (!configured) {
    // Not on screen yet: painted into nothing, so whoever waits for the paint is never
    // left waiting; the configure event asks for the real paint.
    MemoryPainter nowhere(PixelTarget{}, 1);
    if (handler != nullptr) handler->OnPaint(nowhere, ClientRect(*this));
    return;
  }
  WaitForCompositor([this] { return frame == nullptr; });
  SurfacePainter painter(*this, area.width(), area.height());
  if (mirror_of != nullptr) {
    const PixelView shown = mirror_of->last;
    if (shown.pixels == nullptr) {
      painter.FillBlack(ClientRect(*this));
    } else {
      // The centre of the source's frame in this output's shape, so nothing is squeezed.
      const double ratio = std::min(static_cast<double>(shown.width) / area.width(),
                                    static_cast<double>(shown.height) / area.height());
      const auto part_width = static_cast<std::int32_t>(std::lround(area.width() * ratio));
      const auto part_height = static_cast<std::int32_t>(std::lround(area.height() * ratio));
      const Rect part{(shown.width - part_width) / 2, (shown.height - part_height) / 2,
                      (shown.width - part_width) / 2 + part_width, (shown.height - part_height) / 2 + part_height};
      painter.Stretch(SubView(shown, part), ClientRect(*this));
    }
  } else {
    // The handler may destroy the window while it paints: nothing of it is touched then.
    const std::shared_ptr<bool> still = alive;
    handler->OnPaint(painter, ClientRect(*this));
    if (!*still || surface == nullptr) return;
  }
  Rect damage;
  wl_buffer* shown = painter.Result(damage);
  if (shown == nullptr) return;
  wl_surface_set_buffer_scale(surface, scale);
  if (opaque_size != Size{area.width(), area.height()}) {
    // Nothing shows through: the compositor may copy instead of blending.
    wl_region* region = wl_compositor_create_region(g.compositor);
    wl_region_add(region, 0, 0, area.width() / scale, area.height() / scale);
    wl_surface_set_opaque_region(surface, region);
    wl_region_destroy(region);
    opaque_size = Size{area.width(), area.height()};
  }
  wl_surface_attach(surface, shown, 0, 0);
  if (!damage.empty()) wl_surface_damage_buffer(surface, damage.left, damage.top, damage.width(), damage.height());
  // A callback the compositor never answered (the wait above gave up: a surface it
  // does not show gets none) is let go before the next one is asked for.
  if (frame != nullptr) wl_callback_destroy(std::exchange(frame, nullptr));
  frame = wl_surface_frame(surface);
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(frame), g.paint_queue);
  wl_callback_add_listener(frame, &kFrameListener, this);
  wl_surface_commit(surface);
  wl_display_flush(g.display);
  if (mirror_of == nullptr) PaintMirrors(*this);
}

void WaylandWindow::Show() {
  if (surface != nullptr) {
    wl_surface_commit(surface);  // the first commit, without a buffer, asks for a configure
    wl_display_flush(g.display);
  }
}

// Destroys the surface and what shows on it; the window itself stays.
void DropSurface(WaylandWindow& window) {
  if (window.frame != nullptr) wl_callback_destroy(std::exchange(window.frame, nullptr));
  if (window.inhibitor != nullptr) zwp_idle_inhibitor_v1_destroy(std::exchange(window.inhibitor, nullptr));
  if (window.layer != nullptr) zwlr_layer_surface_v1_destroy(std::exchange(window.layer, nullptr));
  if (window.toplevel != nullptr) xdg_toplevel_destroy(std::exchange(window.toplevel, nullptr));
  if (window.shell_surface != nullptr) xdg_surface_destroy(std::exchange(window.shell_surface, nullptr));
  if (window.surface != nullptr) wl_surface_destroy(std::exchange(window.surface, nullptr));
  for (Buffer& buffer : window.buffers) FreeBuffer(buffer);
  window.last = PixelView{};
  window.lit.reset();
  window.configured = false;
  window.opaque_size = Size{};
  if (g.pointer_focus == &window) g.pointer_focus = nullptr;
  if (g.keyboard_focus == &window) g.keyboard_focus = nullptr;
  wl_display_flush(g.display);
}

void WaylandWindow::Release() {
  if (surface == nullptr && !homeless) return;
  homeless = false;
  linux_impl::ForgetMessages(*this);
  *alive = false;
  g.windows.erase(std::remove(g.windows.begin(), g.windows.end(), this), g.windows.end());
  if (g.pointer_focus == this) g.pointer_focus = nullptr;
  if (g.keyboard_focus == this) g.keyboard_focus = nullptr;
  for (WaylandWindow* other : std::vector<WaylandWindow*>(g.windows)) {
    if (other->mirror_of == this) {
      other->Release();
      delete other;
    }
  }
  DropSurface(*this);
}

// Surfaces on outputs added during the run show the first window's frames.
void PaintMirrors(const WaylandWindow& source) {
  for (WaylandWindow* window : g.windows) {
    if (window->mirror_of == &source) window->Paint();
  }
}

void OnLayerConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
                      std::uint32_t height) {
  auto* window = static_cast<WaylandWindow*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  window->configured = true;
  // The size comes in the layout's units; the output's scale may have changed too.
  if (window->output != nullptr) window->scale = std::max(window->output->scale, 1);
  const auto buffer_width = static_cast<std::int32_t>(width) * window->scale;
  const auto buffer_height = static_cast<std::int32_t>(height) * window->scale;
  if (width > 0 && height > 0 && (buffer_width != window->area.width() || buffer_height != window->area.height())) {
    window->area.right = window->area.left + buffer_width;
    window->area.bottom = window->area.top + buffer_height;
    window->lit.reset();
  }
  linux_impl::QueuePaint(window);
}

void Rehome(WaylandWindow& window, Output& output);

// The output went away: its surface goes with it. A window of the slideshow waits
// without one, taking the place of a surface of ours that only shows its frames
// where there is one; the run goes on on the outputs left.
void OnLayerClosed(void* data, zwlr_layer_surface_v1*) {
  auto* window = static_cast<WaylandWindow*>(data);
  if (window->mirror_of != nullptr) {
    window->Release();
    delete window;
    return;
  }
  const Output* gone = window->output;
  DropSurface(*window);
  window->homeless = true;
  window->output = nullptr;
  for (WaylandWindow* other : g.windows) {
    if (other->mirror_of != nullptr && other->output != nullptr && other->output != gone) {
      Output* output = other->output;
      other->Release();
      delete other;
      Rehome(*window, *output);
      return;
    }
  }
}
const zwlr_layer_surface_v1_listener kLayerListener = {OnLayerConfigure, OnLayerClosed};

void OnShellSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* window = static_cast<WaylandWindow*>(data);
  xdg_surface_ack_configure(surface, serial);
  window->configured = true;
  linux_impl::QueuePaint(window);
}
const xdg_surface_listener kShellSurfaceListener = {OnShellSurfaceConfigure};

void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
  auto* window = static_cast<WaylandWindow*>(data);
  if (width <= 0 || height <= 0 || (width == window->area.width() && height == window->area.height())) return;
  window->area = Rect{0, 0, width, height};
  window->lit.reset();
  const std::shared_ptr<bool> still = window->alive;
  window->handler->OnResize(window->area);  // may destroy the window
  if (*still) linux_impl::QueuePaint(window);
}
void OnToplevelClose(void* data, xdg_toplevel*) { static_cast<WaylandWindow*>(data)->handler->OnClose(); }
void OnToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void OnToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose, OnToplevelBounds,
                                                 OnToplevelCapabilities};

Output* OutputAt(const Rect& area) {
  const Point origin = PrimaryOrigin();
  for (const auto& output : g.outputs) {
    const Rect& l = output->logical;
    if (output->has_logical && l.left - origin.x == area.left && l.top - origin.y == area.top) return output.get();
  }
  for (const auto& output : g.outputs) {
    const Rect v = ToVirtual(output->logical);
    if (output->has_logical && area.left >= v.left && area.left < v.right && area.top >= v.top && area.top < v.bottom) {
      return output.get();
    }
  }
  return nullptr;
}

// Gives the window a layer surface over all of `output`, above everything, that
// takes the keyboard.
void MakeLayerSurface(WaylandWindow* window, Output* output) {
  window->output = output;
  window->scale = output != nullptr ? std::max(output->scale, 1) : 1;
  window->surface = wl_compositor_create_surface(g.compositor);
  window->layer = zwlr_layer_shell_v1_get_layer_surface(g.layer_shell, window->surface,
                                                        output != nullptr ? output->output : nullptr,
                                                        ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "photoscr");
  zwlr_layer_surface_v1_set_anchor(window->layer,
                                   ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_size(window->layer, 0, 0);
  zwlr_layer_surface_v1_set_exclusive_zone(window->layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(window->layer,
                                                   ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  zwlr_layer_surface_v1_add_listener(window->layer, &kLayerListener, window);
}

WaylandWindow* NewLayerWindow(std::unique_ptr<WaylandWindow>& window, Output* output) {
  MakeLayerSurface(window.get(), output);
  g.windows.push_back(window.get());
  return window.get();
}

// A window that lost its output gets a surface on `output`; its frames follow the
// new size.
void Rehome(WaylandWindow& window, Output& output) {
  window.homeless = false;
  const Rect place = MonitorOf(output);
  window.area = Rect{window.area.left, window.area.top, window.area.left + place.width(),
                     window.area.top + place.height()};
  MakeLayerSurface(&window, &output);
  window.Show();
}

// --- outputs ------------------------------------------------------------------------

void OnOutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      const char*, const char*, std::int32_t) {}
void OnOutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  auto* output = static_cast<Output*>(data);
  // Without xdg-output the mode is the best guess of the output's size.
  if ((flags & WL_OUTPUT_MODE_CURRENT) != 0 && g.xdg_outputs == nullptr) {
    output->logical = Rect{output->logical.left, output->logical.top, output->logical.left + width,
                           output->logical.top + height};
    output->has_logical = true;
  }
}
void OnOutputDone(void*, wl_output*) {}
void OnOutputScale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }
void OnOutputName(void*, wl_output*, const char*) {}
void OnOutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OnOutputGeometry, OnOutputMode, OnOutputDone,
                                            OnOutputScale,    OnOutputName, OnOutputDescription};

void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* output = static_cast<Output*>(data);
  output->logical = Rect{x, y, x + output->logical.width(), y + output->logical.height()};
}
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* output = static_cast<Output*>(data);
  output->logical.right = output->logical.left + width;
  output->logical.bottom = output->logical.top + height;
  output->has_logical = width > 0 && height > 0;
}
void OnLogicalDone(void*, zxdg_output_v1*) {}
void OnLogicalName(void*, zxdg_output_v1*, const char*) {}
void OnLogicalDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kLogicalListener = {OnLogicalPosition, OnLogicalSize, OnLogicalDone, OnLogicalName,
                                                  OnLogicalDescription};

void WatchLogical(Output& output) {
  if (g.xdg_outputs == nullptr || output.xdg != nullptr) return;
  output.xdg = zxdg_output_manager_v1_get_xdg_output(g.xdg_outputs, output.output);
  zxdg_output_v1_add_listener(output.xdg, &kLogicalListener, &output);
}

// An output added while the slideshow's surfaces are up gets one of its own: a window
// that lost its output moves there, or else it shows the first window's frames.
void CoverNewOutput(Output& output) {
  for (WaylandWindow* window : g.windows) {
    if (window->homeless) {
      Rehome(*window, output);
      return;
    }
  }
  WaylandWindow* first = nullptr;
  for (WaylandWindow* window : g.windows) {
    if (window->layer != nullptr && window->mirror_of == nullptr) {
      first = window;
      break;
    }
  }
  if (first == nullptr) return;
  auto mirror = std::make_unique<WaylandWindow>();
  mirror->mirror_of = first;
  mirror->area = MonitorOf(output);
  NewLayerWindow(mirror, &output)->Show();
  (void)mirror.release();  // owned by the list of windows, deleted when released
}

// --- input --------------------------------------------------------------------------

WaylandWindow* WindowOf(wl_surface* surface) {
  for (WaylandWindow* window : g.windows) {
    if (window->surface == surface) return window;
  }
  return nullptr;
}

// The window that takes input: the one under the pointer or with the keyboard, else
// the first of ours (mirrors forward theirs to it).
WaylandWindow* InputWindow(WaylandWindow* focus) {
  WaylandWindow* window = focus;
  if (window != nullptr && window->mirror_of != nullptr) window = window->mirror_of;
  if (window == nullptr && !g.windows.empty()) window = g.windows.front();
  return window != nullptr && window->handler != nullptr ? window : nullptr;
}

Point Reported(Point layout) {
  if (!g.pointer_at && g.answered_unknown) {
    g.shift = Point{g.answered_unknown->x - layout.x, g.answered_unknown->y - layout.y};
  }
  g.pointer_at = layout;
  return Point{layout.x + g.shift.x, layout.y + g.shift.y};
}

Point LayoutPoint(WaylandWindow* window, wl_fixed_t x, wl_fixed_t y) {
  const Point origin = PrimaryOrigin();
  const Rect area = window != nullptr ? window->area : Rect{};
  return Point{area.left + origin.x + static_cast<std::int32_t>(std::floor(wl_fixed_to_double(x))),
               area.top + origin.y + static_cast<std::int32_t>(std::floor(wl_fixed_to_double(y)))};
}

// The cursor theme's arrow over an ordinary window (a compositor shows none of its
// own over a client's surface); nothing when no theme can be found.
void ShowArrow(wl_pointer* pointer, std::uint32_t serial) {
  if (g.cursor_theme == nullptr) {
    const char* size = std::getenv("XCURSOR_SIZE");
    const int pixels = size != nullptr && std::atoi(size) > 0 ? std::atoi(size) : 24;
    g.cursor_theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), pixels, g.shm);
    if (g.cursor_theme == nullptr) return;
  }
  wl_cursor* arrow = wl_cursor_theme_get_cursor(g.cursor_theme, "left_ptr");
  if (arrow == nullptr) arrow = wl_cursor_theme_get_cursor(g.cursor_theme, "default");
  if (arrow == nullptr || arrow->image_count == 0) return;
  wl_cursor_image* image = arrow->images[0];
  wl_buffer* buffer = wl_cursor_image_get_buffer(image);
  if (buffer == nullptr) return;
  if (g.cursor_surface == nullptr) g.cursor_surface = wl_compositor_create_surface(g.compositor);
  wl_pointer_set_cursor(pointer, serial, g.cursor_surface, static_cast<std::int32_t>(image->hotspot_x),
                        static_cast<std::int32_t>(image->hotspot_y));
  wl_surface_attach(g.cursor_surface, buffer, 0, 0);
  wl_surface_damage_buffer(g.cursor_surface, 0, 0, static_cast<std::int32_t>(image->width),
                           static_cast<std::int32_t>(image->height));
  wl_surface_commit(g.cursor_surface);
}

void OnPointerEnter(void*, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
  WaylandWindow* window = WindowOf(surface);
  g.pointer_focus = window;
  // Entering is no input: the position is only taken as the one the pointer had.
  const Point at = LayoutPoint(window, x, y);
  (void)Reported(at);
  if (window != nullptr && window->layer != nullptr) {
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
  } else if (window != nullptr) {
    ShowArrow(pointer, serial);
  }
}
void OnPointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface* surface) {
  if (g.pointer_focus != nullptr && g.pointer_focus->surface == surface) g.pointer_focus = nullptr;
}
void OnPointerMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  WaylandWindow* window = InputWindow(g.pointer_focus);
  const Point at = Reported(LayoutPoint(g.pointer_focus, x, y));
  const Point origin = PrimaryOrigin();
  if (window != nullptr) window->handler->OnMouseMove(Point{at.x - origin.x, at.y - origin.y});
}
MouseButton ButtonOf(std::uint32_t button) {
  switch (button) {
    case BTN_LEFT:
      return MouseButton::Left;
    case BTN_MIDDLE:
      return MouseButton::Middle;
    case BTN_RIGHT:
      return MouseButton::Right;
    default:
      return MouseButton::Other;
  }
}
void OnPointerButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
  WaylandWindow* window = InputWindow(g.pointer_focus);
  if (window == nullptr) return;
  if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
    window->handler->OnButtonDown(ButtonOf(button));
  } else {
    window->handler->OnButtonUp(ButtonOf(button));
  }
}
void OnPointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
  WaylandWindow* window = InputWindow(g.pointer_focus);
  const double amount = wl_fixed_to_double(value);
  if (window == nullptr || amount == 0) return;
  // Wayland counts towards the user (down) and to the right as positive.
  const bool horizontal = axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL;
  const std::int32_t notch = amount > 0 ? kWheelNotch : -kWheelNotch;
  window->handler->OnWheel(horizontal ? notch : -notch, horizontal);
}
void OnPointerFrame(void*, wl_pointer*) {}
void OnPointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void OnPointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void OnPointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
const wl_pointer_listener kPointerListener = {OnPointerEnter,      OnPointerLeave,    OnPointerMotion,
                                              OnPointerButton,     OnPointerAxis,     OnPointerFrame,
                                              OnPointerAxisSource, OnPointerAxisStop, OnPointerAxisDiscrete,
                                              nullptr};

void OnKeymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap = xkb_keymap_new_from_string(g.xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (keymap == nullptr) return;
  if (g.key_state != nullptr) xkb_state_unref(g.key_state);
  if (g.keymap != nullptr) xkb_keymap_unref(g.keymap);
  g.keymap = keymap;
  g.key_state = xkb_state_new(keymap);
}
void OnKeyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
  g.keyboard_focus = WindowOf(surface);
}
void StopKeyRepeat() {
  if (g.repeat_timer != 0) g_source_remove(std::exchange(g.repeat_timer, 0));
  g.repeat_key = 0;
}
void OnKeyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface* surface) {
  StopKeyRepeat();
  if (g.keyboard_focus != nullptr && g.keyboard_focus->surface == surface) g.keyboard_focus = nullptr;
}

// The key code of a physical key: the first of its unshifted symbols, in any layout,
// that has one (so a Cyrillic layout still gives the Latin letter codes).
std::uint32_t VirtualKeyOf(xkb_keycode_t code) {
  if (g.keymap == nullptr) return kKeyUnknown;
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(g.keymap, code);
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(g.keymap, code, layout, 0, &symbols);
    for (int i = 0; i < count; ++i) {
      const std::uint32_t key = linux_impl::VirtualKeyOfKeysym(symbols[i]);
      if (key != kKeyUnknown) return key;
    }
  }
  return g.key_state != nullptr ? linux_impl::VirtualKeyOfKeysym(xkb_state_key_get_one_sym(g.key_state, code))
                                : kKeyUnknown;
}

// One key down for the window with the keyboard (the first press or a repeat).
void SendKeyDown(std::uint32_t xkb_code) {
  WaylandWindow* window = InputWindow(g.keyboard_focus);
  if (window == nullptr) return;
  const std::uint32_t code = VirtualKeyOf(xkb_code);
  const bool alt = g.key_state != nullptr &&
                   xkb_state_mod_name_is_active(g.key_state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
  window->handler->OnKeyDown(code, alt || code == kKeyAlt || code == kKeyF10);  // may destroy the window
}

gboolean RepeatKey(gpointer) {
  const std::uint32_t key = g.repeat_key;
  const guint timer = g.repeat_timer;
  SendKeyDown(key);
  // Still held and not stopped meanwhile (a handler may have ended everything).
  if (g.repeat_key == key && g.repeat_timer == timer && timer != 0) return G_SOURCE_CONTINUE;
  if (g.repeat_timer == timer) g.repeat_timer = 0;
  return G_SOURCE_REMOVE;
}

gboolean StartRepeating(gpointer) {
  // The delay is over: the key goes on at the rate.
  const std::uint32_t key = g.repeat_key;
  g.repeat_timer = 0;
  SendKeyDown(key);
  if (g.repeat_key == key && key != 0 && g.repeat_rate > 0) {
    g.repeat_timer = g_timeout_add(static_cast<guint>(std::max(1, 1000 / g.repeat_rate)), RepeatKey, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void OnKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
  const std::uint32_t xkb_code = key + 8;  // evdev numbers are xkb's less 8
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED) {
    if (g.repeat_key == xkb_code) StopKeyRepeat();
    return;
  }
  StopKeyRepeat();
  // A key held down comes again at the compositor's repeat rate, as Windows sends it.
  if (g.keymap != nullptr && g.repeat_rate > 0 && xkb_keymap_key_repeats(g.keymap, xkb_code) != 0) {
    g.repeat_key = xkb_code;
    g.repeat_timer = g_timeout_add(static_cast<guint>(std::max(0, g.repeat_delay_ms)), StartRepeating, nullptr);
  }
  SendKeyDown(xkb_code);
}
void OnModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                 std::uint32_t locked, std::uint32_t group) {
  if (g.key_state != nullptr) xkb_state_update_mask(g.key_state, depressed, latched, locked, 0, 0, group);
}
void OnRepeatInfo(void*, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
  g.repeat_rate = rate;  // 0: keys do not repeat
  g.repeat_delay_ms = delay;
}
const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                                OnKey,    OnModifiers,     OnRepeatInfo};

void OnSeatCapabilities(void*, wl_seat* seat, std::uint32_t capabilities) {
  const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (pointer && g.pointer == nullptr) {
    g.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(g.pointer, &kPointerListener, nullptr);
  } else if (!pointer && g.pointer != nullptr) {
    wl_pointer_release(std::exchange(g.pointer, nullptr));
  }
  if (keyboard && g.keyboard == nullptr) {
    g.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(g.keyboard, &kKeyboardListener, nullptr);
  } else if (!keyboard && g.keyboard != nullptr) {
    wl_keyboard_release(std::exchange(g.keyboard, nullptr));
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {OnSeatCapabilities, OnSeatName};

void OnPing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {OnPing};

// --- the registry -------------------------------------------------------------------

template <typename T>
T* Bind(std::uint32_t name, const wl_interface* interface, std::uint32_t offered, std::uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(g.registry, name, interface, std::min(offered, wanted)));
}

void OnGlobal(void*, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  const std::string_view which = interface;
  if (which == wl_compositor_interface.name) {
    g.compositor = Bind<wl_compositor>(name, &wl_compositor_interface, version, 4);
  } else if (which == wl_shm_interface.name) {
    g.shm = Bind<wl_shm>(name, &wl_shm_interface, version, 1);
  } else if (which == wl_seat_interface.name && g.seat == nullptr) {
    g.seat = Bind<wl_seat>(name, &wl_seat_interface, version, 5);
    wl_seat_add_listener(g.seat, &kSeatListener, nullptr);
  } else if (which == wl_output_interface.name) {
    auto output = std::make_unique<Output>();
    output->name = name;
    output->output = Bind<wl_output>(name, &wl_output_interface, version, 4);
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    WatchLogical(*output);
    g.outputs.push_back(std::move(output));
    // Its place and size arrive with the next events; the surface waits for them.
    wl_callback* sync = wl_display_sync(g.display);
    static const wl_callback_listener kCover = {[](void* data, wl_callback* callback, std::uint32_t) {
      wl_callback_destroy(callback);
      for (const auto& known : g.outputs) {
        if (known->name == static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data))) CoverNewOutput(*known);
      }
    }};
    wl_callback_add_listener(sync, &kCover, reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)));
  } else if (which == zxdg_output_manager_v1_interface.name) {
    g.xdg_outputs = Bind<zxdg_output_manager_v1>(name, &zxdg_output_manager_v1_interface, version, 3);
    for (const auto& output : g.outputs) WatchLogical(*output);
  } else if (which == zwlr_layer_shell_v1_interface.name) {
    g.layer_shell = Bind<zwlr_layer_shell_v1>(name, &zwlr_layer_shell_v1_interface, version, 4);
  } else if (which == xdg_wm_base_interface.name) {
    g.wm_base = Bind<xdg_wm_base>(name, &xdg_wm_base_interface, version, 2);
    xdg_wm_base_add_listener(g.wm_base, &kWmBaseListener, nullptr);
  } else if (which == zwp_idle_inhibit_manager_v1_interface.name) {
    g.inhibit_manager = Bind<zwp_idle_inhibit_manager_v1>(name, &zwp_idle_inhibit_manager_v1_interface, version, 1);
  } else if (which == ext_idle_notifier_v1_interface.name) {
    g.idle_notifier = Bind<ext_idle_notifier_v1>(name, &ext_idle_notifier_v1_interface, version, 1);
  } else if (which == org_kde_kwin_idle_interface.name) {
    g.kde_idle = Bind<org_kde_kwin_idle>(name, &org_kde_kwin_idle_interface, version, 1);
  }
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t name) {
  for (auto it = g.outputs.begin(); it != g.outputs.end(); ++it) {
    Output* output = it->get();
    if (output->name != name) continue;
    // One at a time from the live list: letting go of one may delete others.
    for (;;) {
      const auto on_it = std::find_if(g.windows.begin(), g.windows.end(),
                                      [output](const WaylandWindow* window) { return window->output == output; });
      if (on_it == g.windows.end()) break;
      OnLayerClosed(*on_it, (*on_it)->layer);
    }
    if (output->xdg != nullptr) zxdg_output_v1_destroy(output->xdg);
    wl_output_release(output->output);
    g.outputs.erase(it);
    return;
  }
}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// --- the display's source in GLib's main context ------------------------------------

struct DisplaySource {
  GSource base;
  gpointer fd_tag;
  bool reading;
};

gboolean PrepareDisplay(GSource* source, gint* timeout) {
  auto* display = reinterpret_cast<DisplaySource*>(source);
  *timeout = -1;
  if (display->reading) return FALSE;
  if (wl_display_prepare_read(g.display) != 0) return TRUE;  // events wait to be dispatched
  display->reading = true;
  wl_display_flush(g.display);
  return FALSE;
}

gboolean CheckDisplay(GSource* source) {
  auto* display = reinterpret_cast<DisplaySource*>(source);
  if (!display->reading) return TRUE;
  display->reading = false;
  // Ready only when something came: a source that is always ready would keep the
  // lower-priority paints from ever being dispatched.
  if ((g_source_query_unix_fd(source, display->fd_tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0) {
    wl_display_read_events(g.display);
    return TRUE;
  }
  wl_display_cancel_read(g.display);
  return FALSE;
}

gboolean DispatchDisplay(GSource*, GSourceFunc, gpointer) {
  wl_display_dispatch_pending(g.display);
  wl_display_flush(g.display);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_display_funcs = {PrepareDisplay, CheckDisplay, DispatchDisplay, nullptr, nullptr, nullptr};

// --- the driver ---------------------------------------------------------------------

// A frame's pixels are going: no window shows them again.
void ForgetFrame(const SharedBlock& block) {
  for (WaylandWindow* window : g.windows) {
    if (window->last.pixels >= block.pixels && window->last.pixels < block.pixels + block.bytes) {
      window->last = PixelView{};
    }
  }
}

void Disconnect() {
  linux_impl::ShareFramesWith(nullptr, nullptr, nullptr);
  wl_display_disconnect(g.display);
  g = Connection{};
}

bool WaylandInitialize() {
  if (g.display != nullptr) return true;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  g.display = wl_display_connect(nullptr);
  if (g.display == nullptr) return false;
  g.paint_queue = wl_display_create_queue(g.display);
  g.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  g.registry = wl_display_get_registry(g.display);
  wl_registry_add_listener(g.registry, &kRegistryListener, nullptr);
  // The globals, then the outputs' places and the seat's devices.
  if (wl_display_roundtrip(g.display) < 0 || wl_display_roundtrip(g.display) < 0 ||
      wl_display_roundtrip(g.display) < 0 || g.compositor == nullptr || g.shm == nullptr ||
      g.layer_shell == nullptr) {
    // No layer shell (GNOME): the X11 window system serves, through XWayland.
    Disconnect();
    return false;
  }
  linux_impl::ShareFramesWith(g.shm, g.paint_queue, ForgetFrame);
  GSource* source = g_source_new(&g_display_funcs, sizeof(DisplaySource));
  auto* display = reinterpret_cast<DisplaySource*>(source);
  display->fd_tag = g_source_add_unix_fd(source, wl_display_get_fd(g.display),
                                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  display->reading = false;
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_attach(source, nullptr);
  return true;
}

std::unique_ptr<WindowState> WaylandCreate(const Rect& area, WindowHandler& handler) {
  auto window = std::make_unique<WaylandWindow>();
  window->handler = &handler;
  window->area = area;
  NewLayerWindow(window, OutputAt(area));
  return window;
}

std::unique_ptr<WindowState> WaylandCreateOrdinary(const Size& size, const char* title, WindowHandler& handler) {
  if (g.wm_base == nullptr) return nullptr;
  auto window = std::make_unique<WaylandWindow>();
  window->handler = &handler;
  window->area = Rect{0, 0, size.width, size.height};
  window->surface = wl_compositor_create_surface(g.compositor);
  window->shell_surface = xdg_wm_base_get_xdg_surface(g.wm_base, window->surface);
  xdg_surface_add_listener(window->shell_surface, &kShellSurfaceListener, window.get());
  window->toplevel = xdg_surface_get_toplevel(window->shell_surface);
  xdg_toplevel_add_listener(window->toplevel, &kToplevelListener, window.get());
  xdg_toplevel_set_title(window->toplevel, title);
  xdg_toplevel_set_app_id(window->toplevel, "photoscr");
  // A window of the slideshow keeps the session from going idle while it is up.
  if (g.inhibit_manager != nullptr) {
    window->inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(g.inhibit_manager, window->surface);
  }
  g.windows.push_back(window.get());
  return window;
}

std::unique_ptr<WindowState> WaylandAdopt(std::uint64_t, WindowHandler&) { return nullptr; }

std::vector<Rect> WaylandMonitors() {
  std::vector<Rect> monitors;
  for (const auto& output : g.outputs) {
    if (output->has_logical) monitors.push_back(MonitorOf(*output));
  }
  return monitors;
}

Point WaylandCursorPosition() {
  const Point origin = PrimaryOrigin();
  if (!g.pointer_at) {
    // Not seen yet: whatever is answered now stands for the first position seen.
    if (!g.answered_unknown) g.answered_unknown = origin;
    return Point{g.answered_unknown->x - origin.x, g.answered_unknown->y - origin.y};
  }
  return Point{g.pointer_at->x + g.shift.x - origin.x, g.pointer_at->y + g.shift.y - origin.y};
}

Bitmap WaylandCreateFrameBitmap(std::int32_t width, std::int32_t height) {
  return Bitmap(width, height, 32, false, linux_impl::SharedFrameMemory());
}

void WaylandPrepareFrameBitmap(Bitmap& frame) { linux_impl::PrepareSharedFrame(frame, WaitForCompositor); }


// --- idle time ----------------------------------------------------------------------

class WaylandIdleWatch final : public IdleWatch {
 public:
  WaylandIdleWatch(std::function<void()> idle, std::function<void()> resumed)
      : idle_(std::move(idle)), resumed_(std::move(resumed)) {}
  ~WaylandIdleWatch() override {
    if (notification_ != nullptr) ext_idle_notification_v1_destroy(notification_);
    if (timeout_ != nullptr) org_kde_kwin_idle_timeout_release(timeout_);
    wl_display_flush(g.display);
  }
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle_timeout* timeout_ = nullptr;
  std::function<void()> idle_;
  std::function<void()> resumed_;
};

void OnIdled(void* data) { static_cast<WaylandIdleWatch*>(data)->idle_(); }
void OnResumed(void* data) { static_cast<WaylandIdleWatch*>(data)->resumed_(); }
const ext_idle_notification_v1_listener kNotificationListener = {
    [](void* data, ext_idle_notification_v1*) { OnIdled(data); },
    [](void* data, ext_idle_notification_v1*) { OnResumed(data); }};
const org_kde_kwin_idle_timeout_listener kTimeoutListener = {
    [](void* data, org_kde_kwin_idle_timeout*) { OnIdled(data); },
    [](void* data, org_kde_kwin_idle_timeout*) { OnResumed(data); }};

std::unique_ptr<IdleWatch> WaylandWatchIdle(std::uint32_t seconds, std::function<void()> idle,
                                            std::function<void()> resumed) {
  if (g.seat == nullptr || (g.idle_notifier == nullptr && g.kde_idle == nullptr)) return nullptr;
  auto watch = std::make_unique<WaylandIdleWatch>(std::move(idle), std::move(resumed));
  const std::uint32_t ms = seconds * 1000;
  if (g.idle_notifier != nullptr) {
    watch->notification_ = ext_idle_notifier_v1_get_idle_notification(g.idle_notifier, ms, g.seat);
    ext_idle_notification_v1_add_listener(watch->notification_, &kNotificationListener, watch.get());
  } else {
    watch->timeout_ = org_kde_kwin_idle_get_idle_timeout(g.kde_idle, g.seat, ms);
    org_kde_kwin_idle_timeout_add_listener(watch->timeout_, &kTimeoutListener, watch.get());
  }
  wl_display_flush(g.display);
  return watch;
}

}  // namespace

const linux_impl::WindowDriver linux_impl::kWaylandDriver = {
    "wayland",       WaylandInitialize, WaylandCreate,           WaylandCreateOrdinary,    WaylandAdopt,
    WaylandMonitors, WaylandCursorPosition,     WaylandCreateFrameBitmap, WaylandPrepareFrameBitmap,
    WaylandWatchIdle,
};

}  // namespace platform
