#include "app/modes.h"

#include "app/not_built.h"

namespace app {

int PreviewMode(std::int64_t) { return NotBuilt("the preview (preview mode)"); }

}  // namespace app
