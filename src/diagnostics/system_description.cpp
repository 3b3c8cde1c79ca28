/*
 * Builds the readable system name from version numbers, product type, suite bits and service-pack
 * text. DescribeSystem prefers the Windows facts and otherwise passes on the ready-made
 * description. DescribeWindowsSystem branches on the platform, and for NT systems DescribeNt joins
 * a family name, an edition and the service pack in that order.
 */
#include "diagnostics/system_description.h"

#include <string>

namespace {

using platform::WindowsVersionInfo;
using platform::WString;

constexpr std::uint32_t kPlatformWin32s = 0;
constexpr std::uint32_t kPlatformWindows = 1;
constexpr std::uint32_t kPlatformNt = 2;

constexpr std::uint8_t kProductWorkstation = 1;
constexpr std::uint8_t kProductServer = 3;

constexpr std::uint16_t kSuiteEnterprise = 0x2;
constexpr std::uint16_t kSuiteDatacenter = 0x80;
constexpr std::uint16_t kSuitePersonal = 0x200;
constexpr std::uint16_t kSuiteBlade = 0x400;

WString Decimal(std::uint32_t number) { return platform::WidenAscii(std::to_string(number)); }

// The second character of the service-pack text, which tells the Windows 95
// and 98 releases apart; 0 when the text is shorter.
char16_t ReleaseLetter(const WString& servicePack) { return servicePack.size() > 1 ? servicePack[1] : u'\0'; }

bool IsVersion(const WindowsVersionInfo& info, std::uint32_t major, std::uint32_t minor) {
  return info.major == major && info.minor == minor;
}

const char16_t* NtName(const WindowsVersionInfo& info) {
  if (IsVersion(info, 5, 2)) return u"Server 2003 family";
  if (IsVersion(info, 5, 1)) return u"XP";
  if (IsVersion(info, 5, 0)) return u"2000";
  if (info.major <= 4) return u"NT";
  // Versions after 5.2 have no name here, so their text carries only the edition and service pack.
  return u"";
}

const char16_t* ExtendedEdition(const WindowsVersionInfo& info) {
  const std::uint16_t suite = info.suiteMask;
  // Workstations are settled first, so the code below sees only servers; any other product type
  // adds no edition.
  if (info.productType == kProductWorkstation) {
    if (info.major == 4) return u" Workstation 4.0";
    return (suite & kSuitePersonal) ? u" Home Edition" : u" Professional";
  }
  if (info.productType != kProductServer) return u"";
  if (IsVersion(info, 5, 2)) {
    // The order decides when several bits are set: a suite of 0x82 has both the datacenter and
    // enterprise bits and gives "Datacenter Edition".
    if (suite & kSuiteDatacenter) return u" Datacenter Edition";
    if (suite & kSuiteEnterprise) return u" Enterprise Edition";
    // Compared for equality, unlike the bit tests above: 0x400 alone gives "Web Edition", but
    // 0x410 falls through to "Standard Edition".
    if (suite == kSuiteBlade) return u" Web Edition";
    return u" Standard Edition";
  }
  if (IsVersion(info, 5, 0)) {
    if (suite & kSuiteDatacenter) return u" Datacenter Server";
    if (suite & kSuiteEnterprise) return u" Advanced Server";
    return u" Server";
  }
  // Reached by servers that are neither 5.2 nor 5.0, which is where version 4 ends up.
  return (suite & kSuiteEnterprise) ? u" Server 4.0, Enterprise Edition" : u" Server 4.0";
}

WString DescribeNt(const WindowsVersionInfo& info) {
  WString text = u"Microsoft Windows ";
  text += NtName(info);
  if (info.extended) {
    text += ExtendedEdition(info);
  } else {
    // Without the product type the text begun above is dropped, so the caller gets an empty string
    // and not half a name.
    if (!info.productOptionsType) return {};
    const WString& type = *info.productOptionsType;
    if (platform::EqualsIgnoreCase(type, u"WINNT")) text += u" Workstation";
    if (platform::EqualsIgnoreCase(type, u"LANMANNT")) text += u" Server";
    if (platform::EqualsIgnoreCase(type, u"SERVERNT")) text += u" Advanced Server";
    // The version number is added only on this path: type "WINNT" with version 4.0 gives
    // "Microsoft Windows NT Workstation 4.0" before the service pack.
    text += u" " + Decimal(info.major) + u"." + Decimal(info.minor);
  }
  // The service-pack text alone reads "Service Pack 6" in both cases; the hotfix flag is what
  // selects 6a, which then replaces that text.
  if (info.major == 4 && platform::EqualsIgnoreCase(info.servicePack, u"Service Pack 6") && info.hotfixQ246009) {
    text += u" Service Pack 6a";
  } else {
    text += u" " + info.servicePack;
  }
  return text;
}

}  // namespace

WString DescribeWindowsSystem(const WindowsVersionInfo& info) {
  switch (info.platformId) {
    case kPlatformWin32s:
      return u"Microsoft Win32s";
    case kPlatformWindows:
      if (IsVersion(info, 4, 0)) {
        // Only the second character is compared: " B" gives OSR2, while an empty text yields 0 and
        // the plain Windows 95 name.
        const char16_t letter = ReleaseLetter(info.servicePack);
        return letter == u'C' || letter == u'B' ? u"Microsoft Windows 95 OSR2" : u"Microsoft Windows 95";
      }
      if (IsVersion(info, 4, 10)) {
        return ReleaseLetter(info.servicePack) == u'A' ? u"Microsoft Windows 98 SE" : u"Microsoft Windows 98";
      }
      if (IsVersion(info, 4, 90)) return u"Microsoft Windows Millennium Edition";
      return {};
    case kPlatformNt:
      return DescribeNt(info);
    default:
      return {};
  }
}

WString DescribeSystem(const platform::SystemVersion& version) {
  return version.windows ? DescribeWindowsSystem(*version.windows) : version.description;
}
