#pragma once
// Windows tests: the process's HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE become two fresh keys
// below a throw-away key of the real per-user registry, deleted afterwards. The
// shell's folders are looked up below HKEY_CURRENT_USER too, so the per-user
// folders move into the test's temporary folder with it.

#include <windows.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace test_support {

class RegistryRedirection {
 public:
  explicit RegistryRedirection(const std::filesystem::path& dir) {
    std::random_device random;
    path_ = L"Software\\PhotoscrTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(random());
    user_ = Create(path_ + L"\\user");
    machine_ = Create(path_ + L"\\machine");
    HKEY folders = nullptr;
    if (RegCreateKeyExW(user_, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr) == ERROR_SUCCESS) {
      SetFolder(folders, L"Local AppData", dir / "data");
      SetFolder(folders, L"AppData", dir / "config");
      SetFolder(folders, L"My Pictures", dir / "pictures");
      RegCloseKey(folders);
    }
    // The machine's cryptographic providers, which DPAPI (the secret store) looks up.
    HKEY providers = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ, &providers) ==
        ERROR_SUCCESS) {
      HKEY copy = nullptr;
      if (RegCreateKeyExW(machine_, L"SOFTWARE\\Microsoft\\Cryptography", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &copy, nullptr) == ERROR_SUCCESS) {
        RegCopyTreeW(providers, nullptr, copy);
        RegCloseKey(copy);
      }
      RegCloseKey(providers);
    }
    RegOverridePredefKey(HKEY_CURRENT_USER, user_);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_);
  }
  ~RegistryRedirection() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(user_);
    RegCloseKey(machine_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\PhotoscrTests");  // only once no other test uses it
  }
  RegistryRedirection(const RegistryRedirection&) = delete;
  RegistryRedirection& operator=(const RegistryRedirection&) = delete;

 private:
  static HKEY Create(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      throw std::runtime_error("cannot create the test's registry key");
    }
    return key;
  }
  static void SetFolder(HKEY key, const wchar_t* name, const std::filesystem::path& folder) {
    const std::wstring value = folder.wstring();
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

  std::wstring path_;
  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
};

}  // namespace test_support
