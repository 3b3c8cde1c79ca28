/*
 * Asks the desktop session over D-Bus to keep the screen from blanking: a successful Inhibit
 * stores the cookie from the reply, and the destructor sends it back to end the inhibition.
 */
#include "platform/screen_inhibit.h"

#include <cstdint>
#include <optional>

#include "platform/linux/session_bus.h"

namespace platform {

struct ScreenBlankingInhibitor::State {
  session_bus::SessionBusCall bus{kScreenInhibitStepTimeoutMs};
  // Empty until Inhibit succeeds; being optional, it lets a cookie of 0 still count as held.
  std::optional<std::uint32_t> cookie;  // the session's handle of the inhibition
};

ScreenBlankingInhibitor::ScreenBlankingInhibitor() : state_(std::make_unique<State>()) {}

ScreenBlankingInhibitor::~ScreenBlankingInhibitor() {
  if (!state_->cookie) return;
  session_bus::Status status = session_bus::Status::kOk;
  (void)state_->bus.Call(kScreenSaverBusName, kScreenSaverObjectPath, kScreenSaverInterface, "UnInhibit",
                         g_variant_new("(u)", *state_->cookie), nullptr, status);
}

bool ScreenBlankingInhibitor::Inhibit(const std::string& application, const std::string& reason) {
  // A repeated call keeps the first cookie and ignores the new application and reason.
  if (state_->cookie) return true;
  if (state_->bus.ConnectTo(kScreenSaverBusName) != session_bus::Status::kOk) return false;
  session_bus::Status status = session_bus::Status::kOk;
  // GVariant strings must be valid UTF-8, so bad bytes are replaced first. g_variant_new copies
  // both texts, which are therefore freed here even when the call fails.
  gchar* valid_application = g_utf8_make_valid(application.c_str(), static_cast<gssize>(application.size()));
  gchar* valid_reason = g_utf8_make_valid(reason.c_str(), static_cast<gssize>(reason.size()));
  session_bus::VariantPtr reply =
      state_->bus.Call(kScreenSaverBusName, kScreenSaverObjectPath, kScreenSaverInterface, "Inhibit",
                       g_variant_new("(ss)", valid_application, valid_reason), G_VARIANT_TYPE("(u)"), status);
  g_free(valid_application);
  g_free(valid_reason);
  if (!reply) return false;
  std::uint32_t cookie = 0;
  g_variant_get(reply.get(), "(u)", &cookie);
  state_->cookie = cookie;
  return true;
}

}  // namespace platform
