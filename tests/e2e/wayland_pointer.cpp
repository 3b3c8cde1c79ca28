// Moves and clicks a virtual pointer on a wlroots compositor (the virtual-pointer
// protocol), for the Wayland tests: nothing in Debian injects pointer input there.
//   photoscr-wl-pointer [move DX DY | click | wait MS]...
// Each step is sent as one frame; the program waits until the compositor has
// handled them all, then ends (its pointer goes with it). The pointer appearing
// makes the compositor send an enter to the surface under it.

#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace {

wl_seat* g_seat = nullptr;
zwlr_virtual_pointer_manager_v1* g_manager = nullptr;

void OnGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && g_seat == nullptr) {
    g_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

std::uint32_t g_time = 1;
constexpr useconds_t kSettleUs = 300'000;

}  // namespace

int main(int argc, char** argv) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "photoscr-wl-pointer: no Wayland display\n");
    return 2;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (g_manager == nullptr) {
    std::fprintf(stderr, "photoscr-wl-pointer: the compositor has no virtual pointers\n");
    return 2;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, g_seat);
  wl_display_roundtrip(display);
  // The seat gains a pointer only now: other clients need a moment to ask for theirs,
  // or the events go to nobody.
  usleep(kSettleUs);
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    if (step == "move" && i + 2 < argc) {
      zwlr_virtual_pointer_v1_motion(pointer, g_time++, wl_fixed_from_int(std::atoi(argv[i + 1])),
                                     wl_fixed_from_int(std::atoi(argv[i + 2])));
      i += 2;
    } else if (step == "click") {
      zwlr_virtual_pointer_v1_button(pointer, g_time++, 0x110, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(pointer);
      zwlr_virtual_pointer_v1_button(pointer, g_time++, 0x110, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (step == "wait" && i + 1 < argc) {
      wl_display_roundtrip(display);
      usleep(static_cast<useconds_t>(std::atoi(argv[++i])) * 1000);
      continue;
    } else {
      std::fprintf(stderr, "photoscr-wl-pointer: unknown step %s\n", argv[i]);
      return 2;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(g_manager);
  if (g_seat != nullptr) wl_seat_destroy(g_seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
