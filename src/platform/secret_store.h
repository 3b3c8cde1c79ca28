#pragma once
// The user's secret store, for secrets such as the Immich API key: the Secret
// Service (through libsecret, on the user's D-Bus session bus) on Linux, and
// DPAPI-protected bytes (CryptProtectData, bound to the user's logon) kept in the
// per-user store on Windows.
//
// A secret is named within this program ("immich-key"); its value is UTF-8 text
// and is never logged by these calls. Every call waits at most
// kSecretStoreTimeoutMs, so a hung or absent store never holds up the dialog or
// the start of the slideshow. On Linux only a Secret Service that already runs is
// asked: none is started on demand.

#include <string>
#include <string_view>

namespace platform {

inline constexpr char kImmichKeySecret[] = "immich-key";

inline constexpr int kSecretStoreTimeoutMs = 5000;

enum class SecretStatus {
  ok,           // stored, found or cleared
  notFound,     // lookup or clear: no secret of that name
  unavailable,  // no secret store answers (no session bus, no Secret Service, a locked
                // collection that could not be opened, the wait ran out)
  failed,       // the store answered with an error
};

struct SecretLookup {
  SecretStatus status = SecretStatus::notFound;
  std::string value;  // the secret when status is ok, else empty
};

// Stores or replaces the secret `name`. Never throws.
SecretStatus StoreSecret(std::string_view name, std::string_view value) noexcept;
// The secret `name`. Never throws.
SecretLookup LookupSecret(std::string_view name) noexcept;
// Removes the secret `name`; notFound when there was none. Never throws.
SecretStatus ClearSecret(std::string_view name) noexcept;

}  // namespace platform
