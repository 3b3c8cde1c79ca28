#include "app/modes.h"

#include "app/not_built.h"

namespace app {

int RunMode() { return NotBuilt("the slideshow (run mode)"); }

}  // namespace app
