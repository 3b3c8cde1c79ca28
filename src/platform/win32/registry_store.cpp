// The registry store over the Windows registry itself: every call passes its
// arguments to the matching Reg*W function and answers with its status.

#include "platform/registry_store.h"

#include <windows.h>

namespace platform {
namespace {

// The roots are sign-extended handle values on 64-bit Windows; the store's own
// numbers for them are the 32-bit ones.
HKEY ToHkey(RegKey key) {
  if (key == kHkeyCurrentUser) return HKEY_CURRENT_USER;
  if (key == kHkeyLocalMachine) return HKEY_LOCAL_MACHINE;
  return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key));
}

RegKey FromHkey(HKEY key) { return static_cast<RegKey>(reinterpret_cast<std::uintptr_t>(key)); }

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

Status RegistryOpenKey(RegKey parent, const char16_t* sub_path, std::uint32_t access, RegKey* result) {
  HKEY opened = nullptr;
  const LONG status = RegOpenKeyExW(ToHkey(parent), Wide(sub_path), 0, access, &opened);
  *result = status == ERROR_SUCCESS ? FromHkey(opened) : kNullKey;
  return static_cast<Status>(status);
}

Status RegistryCreateKey(RegKey parent, const char16_t* sub_path, std::uint32_t access, RegKey* result) {
  HKEY opened = nullptr;
  const LONG status = RegCreateKeyExW(ToHkey(parent), sub_path == nullptr ? L"" : Wide(sub_path), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, access, nullptr, &opened, nullptr);
  *result = status == ERROR_SUCCESS ? FromHkey(opened) : kNullKey;
  return static_cast<Status>(status);
}

Status RegistryQueryValue(RegKey key, const char16_t* name, std::uint32_t* type, std::byte* data,
                          std::uint32_t* size) {
  DWORD value_type = 0;
  DWORD value_size = size == nullptr ? 0 : *size;
  const LONG status = RegQueryValueExW(ToHkey(key), Wide(name), nullptr, &value_type,
                                       reinterpret_cast<BYTE*>(data), size == nullptr ? nullptr : &value_size);
  if (type != nullptr) *type = value_type;
  if (size != nullptr) *size = value_size;
  return static_cast<Status>(status);
}

Status RegistrySetValue(RegKey key, const char16_t* name, std::uint32_t type, const std::byte* data,
                        std::uint32_t size) {
  return static_cast<Status>(
      RegSetValueExW(ToHkey(key), Wide(name), 0, type, reinterpret_cast<const BYTE*>(data), size));
}

Status RegistryDeleteValue(RegKey key, const char16_t* name) {
  return static_cast<Status>(RegDeleteValueW(ToHkey(key), Wide(name)));
}

Status RegistryEnumValue(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_chars) {
  DWORD chars = *name_chars;
  const LONG status = RegEnumValueW(ToHkey(key), index, reinterpret_cast<wchar_t*>(name), &chars, nullptr,
                                    nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) *name_chars = chars;
  return static_cast<Status>(status);
}

Status RegistryEnumKey(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_chars) {
  DWORD chars = *name_chars;
  const LONG status = RegEnumKeyExW(ToHkey(key), index, reinterpret_cast<wchar_t*>(name), &chars, nullptr,
                                    nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) *name_chars = chars;
  return static_cast<Status>(status);
}

// The Windows registry has no transactions of its own here: each value is
// written at once, as the contract allows.
Status RegistryBeginTransaction(RegKey) { return kSuccess; }

Status RegistryEndTransaction(bool) { return kSuccess; }

// The system keeps its own registry files; none is ever set aside here.
std::vector<RegistrySetAside> RegistryTakeSetAsideFiles() { return {}; }

Status RegistryCloseKey(RegKey key) { return static_cast<Status>(RegCloseKey(ToHkey(key))); }

}  // namespace platform
