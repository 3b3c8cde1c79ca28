// The statistics ping: the updater is handed the statistics address and fetches
// it on its own; nothing is sent from here and no answer is seen.
#include <exception>
#include <string>

#include "diagnostics/hosts.h"
#include "diagnostics/report.h"
#include "diagnostics/updater.h"
#include "network/downloader.h"

// The number the updater's PingStat expects along with the address.
constexpr std::int32_t kStatPingNumber = 18000;

void CDownloader::KnockToStat() {
  try {
    const std::string address = StatAddress();
    UpdaterPingStat(address, kStatPingNumber);
  } catch (const std::exception& error) {
    APP_REPORT(kLogError, "CDownloader::KnockToStat", error.what());
  } catch (...) {
    APP_REPORT(kLogError, "CDownloader::KnockToStat", "Unknown error");
  }
}
