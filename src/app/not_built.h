#pragma once
// Placeholder for a mode whose work this build does not have yet.

#include <cstdio>

#include "app/modes.h"

namespace app {

// Says so in one line on standard error; the mode's exit code.
inline int NotBuilt(const char* what) {
  std::fprintf(stderr, "photoscr: %s is not built yet\n", what);
  return kExitNotBuilt;
}

}  // namespace app
