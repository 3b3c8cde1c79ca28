#include <cstdio>

#include "app/modes.h"

namespace app {

int IdleMode(const RunOptions& options, std::int32_t seconds) {
  (void)options;
  (void)seconds;
  std::fprintf(stderr, "photoscr: --idle needs a Wayland desktop that tells idle time\n");
  return 1;
}

}  // namespace app
