#pragma once
// Status codes the core relies on. The platform layer answers with the Windows
// numbers on every platform, so the core's logic and its log lines read the same.

#include <cstdint>

namespace platform {

using Status = std::uint32_t;

inline constexpr Status kSuccess = 0;
inline constexpr Status kErrorFileNotFound = 2;     // missing key or value
inline constexpr Status kErrorAccessDenied = 5;
inline constexpr Status kErrorInvalidHandle = 6;
inline constexpr Status kErrorNotEnoughMemory = 8;
inline constexpr Status kErrorWriteFault = 29;
inline constexpr Status kErrorReadFault = 30;
inline constexpr Status kErrorInvalidParameter = 87;
inline constexpr Status kErrorMoreData = 234;       // data larger than the buffer
inline constexpr Status kErrorNoMoreItems = 259;    // end of an enumeration
inline constexpr Status kErrorBadPathname = 161;
inline constexpr Status kErrorKeyDeleted = 1018;
inline constexpr Status kErrorRegistryCorrupt = 1015;
inline constexpr Status kErrorRegistryIoFailed = 1016;
inline constexpr Status kErrorBusy = 170;

}  // namespace platform
