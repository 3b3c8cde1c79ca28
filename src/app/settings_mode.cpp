#include <cstdio>

#include "app/modes.h"
#include "config_dialog/main_dlg.h"
#include "platform/termination_requests.h"
#include "platform/window_system.h"

namespace app {
namespace {

// Exit code when the dialog cannot be shown: a failed dialog's -1 as an exit status.
constexpr int kExitNoDialog = 255;

}  // namespace

int SettingsMode(std::int64_t parent) {
  // The dialog loads the settings when it is made and saves them only on OK.
  CMainDlg dialog;
  std::optional<int> result;
  if (platform::InitializeWindowSystem()) {
    // SIGTERM and the like end the dialog as Cancel rather than kill the process.
    platform::WatchTerminationRequests([&dialog] { dialog.OnTerminationRequest(); });
    result = dialog.DoModal(parent);
    platform::WatchTerminationRequests({});
  }
  if (!result) {
    std::fprintf(stderr, "photoscr: cannot open the display\n");
    return kExitNoDialog;
  }
  return *result;
}

}  // namespace app
