#include "app/modes.h"

#include "app/not_built.h"

namespace app {

int UninstallMode() { return NotBuilt("the updater unregistration (uninstall mode)"); }

}  // namespace app
