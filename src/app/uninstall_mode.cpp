/*
 * Unregisters through the updater module, then returns 0 unconditionally.
 */
#include "app/modes.h"

#include "diagnostics/updater.h"

namespace app {

int UninstallMode() {
  UpdaterUnregisterApplication();
  return 0;
}

}  // namespace app
