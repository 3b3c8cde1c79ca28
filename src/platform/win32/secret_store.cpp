/*
 * Keeps small named text secrets for the current user by encrypting them with DPAPI and saving the
 * result as registry values. Storing checks name and text, encrypts, then opens or creates the key
 * and writes; lookup runs the same path backwards and checks the decrypted text again. The name
 * serves both as the value's name and as extra entropy, so both directions must derive it
 * identically. Exceptions are turned into a failed status, since the public functions are
 * noexcept.
 */
#include "platform/secret_store.h"

#include <windows.h>
#include <dpapi.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// The program's per-user settings key; each secret is a value "<name>.dpapi" of it
// holding the bytes CryptProtectData made, which only this user's logon opens.
constexpr wchar_t kSecretsKeyPath[] = L"SOFTWARE\\Tarvik\\PhotoScreenSaver";

// Widening byte by byte is enough because callers let only ASCII names through IsSecretName first:
// "token" becomes L"token.dpapi".
std::wstring ValueName(std::string_view name) {
  std::wstring wide;
  for (const char c : name) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide + L".dpapi";
}

// The store holds text: valid UTF-8 without a 0 byte, kept exactly.
bool IsSecretText(std::string_view value) {
  // Needs its own test, since a 0 byte is valid UTF-8 and the conversion below would accept it.
  if (value.find('\0') != std::string_view::npos) return false;
  // MultiByteToWideChar fails on a zero length, so empty text has to be accepted before the call.
  if (value.empty()) return true;
  // With no output buffer the call only measures; the flag makes malformed UTF-8 return 0 instead
  // of being replaced.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()), nullptr,
                             0) > 0;
}

// Names are the program's own short ASCII words.
bool IsSecretName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    // Bytes from 0x80 up fail here whether char is signed (negative, so below the space) or
    // unsigned (above '~').
    if (c <= ' ' || c > '~' || c == '\\') return false;
  }
  return true;
}

// The name also goes into the protection, so bytes copied to another value do not open.
DATA_BLOB Entropy(const std::string& name) {
  // The blob borrows the string's buffer, so the string must outlive the DPAPI call that uses it.
  return DATA_BLOB{static_cast<DWORD>(name.size()), reinterpret_cast<BYTE*>(const_cast<char*>(name.data()))};
}

class Key {
 public:
  explicit Key(bool create) {
    const LSTATUS status =
        create ? RegCreateKeyExW(HKEY_CURRENT_USER, kSecretsKeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                 &key_, nullptr)
               : RegOpenKeyExW(HKEY_CURRENT_USER, kSecretsKeyPath, 0, KEY_READ | KEY_WRITE, &key_);
    status_ = status;
    // A null handle keeps the destructor from closing a key that was never opened.
    if (status != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  [[nodiscard]] HKEY get() const { return key_; }
  [[nodiscard]] LSTATUS status() const { return status_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_ = ERROR_SUCCESS;
};

}  // namespace

SecretStatus StoreSecret(std::string_view name, std::string_view value) noexcept {
  try {
    if (!IsSecretName(name) || !IsSecretText(value)) return SecretStatus::failed;
    const std::string key_name(name);
    DATA_BLOB entropy = Entropy(key_name);
    DATA_BLOB plain{static_cast<DWORD>(value.size()), reinterpret_cast<BYTE*>(const_cast<char*>(value.data()))};
    DATA_BLOB protected_bytes{};
    // Encrypting comes before the key is opened, so a failure here leaves the registry untouched.
    // The flag makes DPAPI fail rather than show a prompt.
    if (!CryptProtectData(&plain, L"PhotoScreenSaver", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &protected_bytes)) {
      return SecretStatus::failed;
    }
    const Key key(true);
    LSTATUS status = key.status();
    if (status == ERROR_SUCCESS) {
      status = RegSetValueExW(key.get(), ValueName(name).c_str(), 0, REG_BINARY, protected_bytes.pbData,
                              protected_bytes.cbData);
    }
    LocalFree(protected_bytes.pbData);
    return status == ERROR_SUCCESS ? SecretStatus::ok : SecretStatus::failed;
  } catch (...) {
    return SecretStatus::failed;
  }
}

SecretLookup LookupSecret(std::string_view name) noexcept {
  try {
    // StoreSecret refuses such names, so nothing can have been stored under one.
    if (!IsSecretName(name)) return {SecretStatus::notFound, {}};
    const Key key(false);
    if (key.status() == ERROR_FILE_NOT_FOUND) return {SecretStatus::notFound, {}};
    if (key.status() != ERROR_SUCCESS) return {SecretStatus::failed, {}};
    const std::wstring value_name = ValueName(name);
    DWORD type = 0;
    DWORD size = 0;
    // The first query fetches only type and size; if the value grows before the second, that one
    // fails with ERROR_MORE_DATA.
    LSTATUS status = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return {SecretStatus::notFound, {}};
    if (status != ERROR_SUCCESS || type != REG_BINARY) return {SecretStatus::failed, {}};
    std::vector<BYTE> bytes(size);
    status = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, bytes.data(), &size);
    if (status != ERROR_SUCCESS) return {SecretStatus::failed, {}};
    const std::string key_name(name);
    DATA_BLOB entropy = Entropy(key_name);
    // Uses the size the second query wrote back, which may be smaller than the buffer.
    DATA_BLOB protected_bytes{size, bytes.data()};
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&protected_bytes, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain)) {
      return {SecretStatus::failed, {}};
    }
    std::string text(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
    // Wipes DPAPI's plaintext buffer before it returns to the heap; the copy in text goes to the
    // caller.
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    if (!IsSecretText(text)) return {SecretStatus::failed, {}};
    return {SecretStatus::ok, std::move(text)};
  } catch (...) {
    return {SecretStatus::failed, {}};
  }
}

SecretStatus ClearSecret(std::string_view name) noexcept {
  try {
    if (!IsSecretName(name)) return SecretStatus::notFound;
    // Opens without creating, so clearing a secret that was never stored leaves no empty key
    // behind.
    const Key key(false);
    if (key.status() == ERROR_FILE_NOT_FOUND) return SecretStatus::notFound;
    if (key.status() != ERROR_SUCCESS) return SecretStatus::failed;
    const LSTATUS status = RegDeleteValueW(key.get(), ValueName(name).c_str());
    if (status == ERROR_FILE_NOT_FOUND) return SecretStatus::notFound;
    return status == ERROR_SUCCESS ? SecretStatus::ok : SecretStatus::failed;
  } catch (...) {
    return SecretStatus::failed;
  }
}

}  // namespace platform
