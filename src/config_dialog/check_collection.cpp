#include "config_dialog/check_collection.h"

#include <chrono>
#include <stdexcept>

#include "config_dialog/status_dlg.h"
#include "diagnostics/app_log.h"
#include "diagnostics/report.h"
#include "platform/files.h"
#include "platform/window_system.h"
#include "settings/data_folder.h"
#include "sources/photo_sources.h"

namespace {

// The please-wait window gets this many messages to show itself before the check starts.
constexpr int kMessagesBeforeCheck = 10;
// The wait for the check's end is cut into steps this long, with one message
// handled between two steps, so the windows stay responsive without busy waiting.
constexpr int kWaitStepMs = 10;
constexpr int kMessagesPerStep = 1;

}  // namespace

CheckOutcome CheckCollection(platform::DialogWindow& dialog, SaverSettings& settings,
                             const CollectionCheckFactory& makeCheck, SourceOutcome* problem) {
  CStatusDlg status(dialog);
  status.Show();
  dialog.Enable(false);
  platform::PumpMessages(kMessagesBeforeCheck);
  platform::SetWaitCursor(true);

  std::unique_ptr<CollectionCheck> check;
  bool cancelled = false;
  const auto deadline = std::chrono::steady_clock::now() + kCheckTimeLimit;
  try {
    check = makeCheck();
    const platform::WString dataFolder = GetDataFolder(kDataSubPath);
    // Without a data folder the image folder would land in the current directory.
    if (dataFolder.empty()) throw std::runtime_error("no data folder for the photo lists");
    TAppLog::Instance()->Init(kLogFileName, dataFolder, kLogMaxSize, kLogLevelMask);
    // The folder of the chosen source's lists and photos; a source that reads its
    // photos in place stores nothing, and its check is given the photo service's.
    platform::WString cacheFolder = MakePhotoSource(settings)->CacheFolder();
    if (cacheFolder.empty()) cacheFolder = u"images";
    const platform::WString imageFolder = dataFolder + cacheFolder + platform::kPathSeparator;
    platform::CreateDirectories(imageFolder);
    check->Start(imageFolder, settings);
    while (check->InCheckMode() && !check->WaitForEnd(kWaitStepMs)) {
      platform::PumpMessages(kMessagesPerStep);
      platform::SetWaitCursor(true);
      cancelled = status.CancelRequested();
      // Either way the storage goes below, which stops its downloads.
      if (cancelled || std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  APP_CATCH_REPORT("CMainDlg::CheckCollection", "")

  status.Destroy();
  dialog.Enable(true);
  dialog.Activate();
  platform::SetWaitCursor(false);
  const bool fetched = check != nullptr && check->Result();
  const bool answered = check != nullptr && check->Answered();
  if (problem != nullptr) *problem = check != nullptr ? check->Problem() : SourceOutcome{};
  check.reset();
  if (cancelled) return CheckOutcome::cancelled;
  if (fetched) return CheckOutcome::fetched;
  return answered ? CheckOutcome::failed : CheckOutcome::unreachable;
}
