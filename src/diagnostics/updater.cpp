/*
 * Each function here reads the program's environment record, creates an updater object, packs a
 * positional argument list and invokes one updater method by name. If the object cannot be created
 * the function returns at once, and the outcome of the call itself is discarded. The catch-all
 * blocks keep exceptions inside, because one leaving a noexcept function would terminate the
 * program.
 */
#include "diagnostics/updater.h"

#include "diagnostics/environment.h"
#include "platform/updater_bus.h"

namespace {

using platform::UpdaterArgument;
using platform::UpdaterObject;
using platform::UpdaterStatus;

constexpr std::int32_t kReleaseFlag = -1;     // an automation "true"
constexpr std::int32_t kPrereleaseFlag = 0;

}  // namespace

void UpdaterRegisterApplication(const std::string& feedUrl) noexcept {
  try {
    const EnvironmentRecord& record = TEnvironment::Instance().Record();
    UpdaterObject updater;
    if (updater.Create() != UpdaterStatus::kOk) return;
    const auto& version = record.productVersion;
    const UpdaterArgument arguments[] = {
        record.internalName, record.platformName, feedUrl, std::string(),
        std::int32_t{version[0]}, std::int32_t{version[1]}, std::int32_t{version[2]}, std::int32_t{version[3]},
        record.isRelease ? kReleaseFlag : kPrereleaseFlag,
    };
    (void)updater.Invoke("RegisterApplication", arguments);
  } catch (...) {
    // The updater is optional; nothing about it is reported.
  }
}

void UpdaterUnregisterApplication() noexcept {
  try {
    const EnvironmentRecord& record = TEnvironment::Instance().Record();
    UpdaterObject updater;
    if (updater.Create() != UpdaterStatus::kOk) return;
    const UpdaterArgument arguments[] = {record.internalName};
    (void)updater.Invoke("UnregisterApplication", arguments);
  } catch (...) {
    // The updater is optional; nothing about it is reported.
  }
}

void UpdaterPingStat(const std::string& address, std::int32_t number) noexcept {
  try {
    UpdaterObject updater;
    if (updater.Create() != UpdaterStatus::kOk) return;
    const EnvironmentRecord& record = TEnvironment::Instance().Record();
    const UpdaterArgument arguments[] = {record.internalName, address, number};
    (void)updater.Invoke("PingStat", arguments);
  } catch (...) {
    // The updater is optional; nothing about it is reported.
  }
}
