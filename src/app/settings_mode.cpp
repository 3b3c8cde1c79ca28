#include "app/modes.h"

#include "app/not_built.h"

namespace app {

int SettingsMode(std::int64_t) { return NotBuilt("the settings dialog (settings mode)"); }

}  // namespace app
