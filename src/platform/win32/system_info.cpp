#include "platform/system_info.h"

#include <windows.h>
#include <objbase.h>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// ProductType is read into a buffer of this many bytes; a longer value counts as unreadable.
constexpr DWORD kProductTypeBytes = 80;
// GetUserNameW's buffer, in characters.
constexpr DWORD kUserNameChars = 1024;

const wchar_t kProductOptionsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
const wchar_t kHotfixKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009";

std::optional<WString> ReadProductOptionsType() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductOptionsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  win32::KeyCloser closer(key);
  wchar_t value[kProductTypeBytes / sizeof(wchar_t) + 1] = {};
  DWORD size = kProductTypeBytes;
  if (RegQueryValueExW(key, L"ProductType", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return win32::FromWide(value);
}

bool HotfixKeyOpens() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHotfixKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// GetVersionExW is deprecated in the SDK headers but is the call whose answer
// the description is built from (including what compatibility settings report).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::optional<WindowsVersionInfo> AskVersion() {
  WindowsVersionInfo info;
  OSVERSIONINFOEXW extended = {};
  extended.dwOSVersionInfoSize = sizeof extended;
  OSVERSIONINFOW& plain = reinterpret_cast<OSVERSIONINFOW&>(extended);
  if (GetVersionExW(&plain)) {
    info.extended = true;
    info.productType = extended.wProductType;
    info.suiteMask = extended.wSuiteMask;
  } else {
    plain = {};
    plain.dwOSVersionInfoSize = sizeof plain;
    if (!GetVersionExW(&plain)) return std::nullopt;
  }
  info.platformId = plain.dwPlatformId;
  info.major = plain.dwMajorVersion;
  info.minor = plain.dwMinorVersion;
  info.servicePack = win32::FromWide(plain.szCSDVersion, wcsnlen(plain.szCSDVersion, 128));
  return info;
}
#pragma GCC diagnostic pop

}  // namespace

SystemVersion QuerySystemVersion() {
  SystemVersion version;
  version.windows = AskVersion();
  if (version.windows) {
    // The registry is asked only about what the description of this version needs.
    if (!version.windows->extended) version.windows->productOptionsType = ReadProductOptionsType();
    if (version.windows->major == 4) version.windows->hotfixQ246009 = HotfixKeyOpens();
  }
  return version;
}

WString LogOnUserName() {
  wchar_t name[kUserNameChars] = {};
  DWORD size = kUserNameChars;
  if (!GetUserNameW(name, &size)) return {};
  return win32::FromWide(name);
}

std::optional<Guid> NewGuid() {
  GUID made;
  if (FAILED(CoCreateGuid(&made))) return std::nullopt;
  Guid guid;
  guid.data1 = made.Data1;
  guid.data2 = made.Data2;
  guid.data3 = made.Data3;
  for (std::size_t i = 0; i < guid.data4.size(); ++i) guid.data4[i] = made.Data4[i];
  return guid;
}

}  // namespace platform
