#pragma once
// What the operating system tells about itself and the user: the facts behind
// the system description, the log-on name and new GUIDs.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/text.h"

namespace platform {

// The facts the Windows system description is built from: GetVersionExW's
// record and the two registry keys that older systems are asked about.
struct WindowsVersionInfo {
  std::uint32_t platformId = 0;   // 0 Win32s, 1 Windows 95 family, 2 NT family
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  WString servicePack;            // szCSDVersion, possibly empty
  bool extended = false;          // the extended record was obtained
  std::uint8_t productType = 0;   // extended record only: 1 workstation, 2 domain controller, 3 server
  std::uint16_t suiteMask = 0;    // extended record only
  // ProductType under HKLM "SYSTEM\CurrentControlSet\Control\ProductOptions";
  // nothing when the key does not open, the value cannot be read or needs more than 80 bytes.
  std::optional<WString> productOptionsType;
  bool hotfixQ246009 = false;     // HKLM "...\Windows NT\CurrentVersion\Hotfix\Q246009" opens
};

// The running system: Windows facts where the description is built from them,
// otherwise a ready text. Both empty when nothing could be found out.
struct SystemVersion {
  std::optional<WindowsVersionInfo> windows;
  WString description;  // here: os-release's PRETTY_NAME, then the kernel name and release
};

// Asks the system about itself; never throws for a missing source of facts.
[[nodiscard]] SystemVersion QuerySystemVersion();

// Log-on name of the user running the program; empty when it cannot be read.
[[nodiscard]] WString LogOnUserName();

// A GUID laid out as Windows keeps it (Data1, Data2, Data3, Data4).
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
};

// A new random GUID (version 4); nothing when the system's random source fails.
[[nodiscard]] std::optional<Guid> NewGuid();

}  // namespace platform
