/*
 * Turns the version block and the system description into one record and keeps it for the whole
 * process. MakeEnvironmentRecord only converts its arguments, while TEnvironment::Instance()
 * gathers the real values on first use. The accessors read the file-level record, not members of
 * the object, and Instance() fills that record before it hands the object out.
 */
#include "diagnostics/environment.h"

#include <memory>
#include <mutex>

#include "diagnostics/system_description.h"
#include "diagnostics/user_identifier.h"

namespace {

// The name the updater knows this kind of program by, on every platform.
constexpr char kPlatformName[] = "winnt";

std::mutex instance_lock;
TEnvironment* instance = nullptr;  // never destroyed
EnvironmentRecord record;

}  // namespace

EnvironmentRecord MakeEnvironmentRecord(const std::optional<VersionBlock>& block,
                                        platform::WString systemDescription) {
  EnvironmentRecord values;
  values.platformName = kPlatformName;
  values.systemDescription = std::move(systemDescription);
  if (!block) return values;
  if (block->fixed) {
    const VersionFixedInfo& fixed = *block->fixed;
    values.productVersion = {static_cast<std::uint16_t>(fixed.productVersionMS >> 16),
                             static_cast<std::uint16_t>(fixed.productVersionMS & 0xFFFF),
                             static_cast<std::uint16_t>(fixed.productVersionLS >> 16),
                             static_cast<std::uint16_t>(fixed.productVersionLS & 0xFFFF)};
    // The pre-release flag counts only when the mask also has its bit; a flag outside the mask
    // still leaves a release.
    values.isRelease = (fixed.fileFlags & fixed.fileFlagsMask & kVersionFlagPrerelease) == 0;
    const auto& v = values.productVersion;
    values.versionText = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                         std::to_string(v[3]);
  }
  values.internalName = platform::NarrowForLog(block->internalName);
  return values;
}

TEnvironment& TEnvironment::Instance() {
  std::lock_guard<std::mutex> guard(instance_lock);
  if (instance == nullptr) {
    EnsureUserIdentifier();
    // Built in a local so that an exception leaves instance null and the shared record untouched.
    EnvironmentRecord filled =
        MakeEnvironmentRecord(ProgramVersionBlock(), DescribeSystem(platform::QuerySystemVersion()));
    auto made = std::unique_ptr<TEnvironment>(new TEnvironment());
    record = std::move(filled);
    instance = made.release();
  }
  return *instance;
}

TEnvironment::~TEnvironment() = default;

std::string TEnvironment::InternalName() const { return record.internalName; }

std::string TEnvironment::VersionText() const { return record.versionText; }

platform::WString TEnvironment::SystemDescription() const { return record.systemDescription; }

const EnvironmentRecord& TEnvironment::Record() const { return record; }
