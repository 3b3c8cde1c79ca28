#include "platform/secret_store.h"

namespace platform {

SecretStatus StoreSecret(std::string_view, std::string_view) noexcept { return SecretStatus::unavailable; }

SecretLookup LookupSecret(std::string_view) noexcept { return {SecretStatus::unavailable, {}}; }

SecretStatus ClearSecret(std::string_view) noexcept { return SecretStatus::unavailable; }

}  // namespace platform
