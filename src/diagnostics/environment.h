#pragma once
// TEnvironment: the program's internal name and version and a description of
// the operating system, filled once per process. Its first use also makes sure
// the user has an identifier file (user_identifier.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics/version_block.h"
#include "platform/text.h"

// The values TEnvironment describes; written once, then only read.
struct EnvironmentRecord {
  std::string internalName;                       // the block's InternalName, narrowed; empty when absent
  std::string platformName;                       // always "winnt", the name the updater knows the program by
  std::array<std::uint16_t, 4> productVersion{};  // major, minor, build, revision; zeros when absent
  bool isRelease = false;                         // false when absent or marked pre-release
  std::string versionText;                        // "major.minor.build.revision"; empty when absent
  platform::WString systemDescription;            // empty when it cannot be built
};

// The record for a program with `block` running on a system described by `systemDescription`.
[[nodiscard]] EnvironmentRecord MakeEnvironmentRecord(const std::optional<VersionBlock>& block,
                                                      platform::WString systemDescription);

class TEnvironment {
 public:
  // The process-wide instance; the first call ensures the user identifier and
  // fills the record. When filling throws, the exception reaches the caller,
  // nothing is kept and the next call tries again. Main thread only.
  static TEnvironment& Instance();

  // Copies of the record's fields.
  [[nodiscard]] std::string InternalName() const;
  [[nodiscard]] std::string VersionText() const;
  [[nodiscard]] platform::WString SystemDescription() const;

  // The whole record (the updater calls read the platform name, version and release flag).
  [[nodiscard]] const EnvironmentRecord& Record() const;

  virtual ~TEnvironment();

 private:
  TEnvironment() = default;
};
