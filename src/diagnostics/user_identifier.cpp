/*
 * Creates a small identifier file once per user, with a registry marker as a second memory of
 * having done so. The file is checked first, then the marker; only when both are missing is the
 * marker written and after it the file. Either one alone is therefore enough to stop a second
 * identifier.
 */
#include "diagnostics/user_identifier.h"

#include <cstdio>
#include <fstream>

#include "platform/files.h"
#include "platform/folders.h"
#include "settings/registry.h"

namespace {

using platform::WString;

constexpr char kMarkerKeyPath[] = "Software\\Tarvik";
constexpr char16_t kMarkerPrefix[] = u"UICreated_";
constexpr char16_t kVendorFolder[] = u"Tarvik";
constexpr std::uint32_t kMarkerData = 1;

// An empty folder would become a lone separator, which is why the caller rejects an empty roaming
// folder first.
WString WithSeparator(WString folder) {
  if (folder.empty() || folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
  return folder;
}

// Present means readable and no longer than an identifier can be.
bool IdentifierPresent(const WString& path) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  if (!in) return false;
  const auto size = platform::FileSize(path);
  // A size of 0 to 64 counts as present, 65 does not; an unknown size counts as absent.
  return size && *size <= kUserIdentifierMaxSize;
}

std::string NewGuidText() {
  const auto guid = platform::NewGuid();
  return guid ? GuidRegistryText(*guid) : kNoGuidText;
}

}  // namespace

std::string GuidRegistryText(const platform::Guid& guid) {
  // 32 hexadecimal digits, four hyphens and two braces make 38 characters, plus the terminating
  // zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

void EnsureUserIdentifier(const std::optional<WString>& roamingFolder, const WString& userName) {
  if (!roamingFolder || roamingFolder->empty()) return;
  const WString folder = WithSeparator(WithSeparator(*roamingFolder) + kVendorFolder);
  (void)platform::CreateDirectories(folder);
  const WString path = folder + kUserIdentifierFileName;
  if (IdentifierPresent(path)) return;
  try {
    registry::key markers(platform::kHkeyCurrentUser, kMarkerKeyPath);
    const WString name = kMarkerPrefix + userName;
    if (markers.find(name) != markers.end()) return;
    markers[name].write(kMarkerData);
  } catch (const registry::error&) {
    return;  // the marker stays missing and the next start tries again
  }
  // Truncation replaces an overlong file that had no marker.
  std::ofstream out(platform::NativePath(path), std::ios::binary | std::ios::trunc);
  out << NewGuidText();
}

void EnsureUserIdentifier() { EnsureUserIdentifier(platform::RoamingAppDataFolder(), platform::LogOnUserName()); }
