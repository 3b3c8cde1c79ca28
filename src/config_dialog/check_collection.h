#pragma once
// The feed check behind OK of the settings dialog: the chosen feed is fetched
// at once by a photo storage in check mode while a please-wait window covers the
// disabled dialog. The fetched list and first photos stay in the image cache.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "settings/saver_settings.h"

// One check run, as the waiting loop sees it: the photo storage in check mode.
class CollectionCheck {
 public:
  virtual ~CollectionCheck() = default;
  // Starts fetching the feed of `settings` into `imageFolder`; may throw.
  virtual void Start(const platform::WString& imageFolder, SaverSettings& settings) = 0;
  // True while the run serves a check (false before Start has succeeded).
  [[nodiscard]] virtual bool InCheckMode() = 0;
  // Waits up to `milliseconds` for the end of the check; true once it has ended.
  [[nodiscard]] virtual bool WaitForEnd(int milliseconds) = 0;
  // True when the feed yielded photos; false before the end or on failure.
  [[nodiscard]] virtual bool Result() const = 0;
  // True when a server answered the feed request, whatever it answered; false
  // when none was reached or none answered within the check.
  [[nodiscard]] virtual bool Answered() const { return true; }
  // Why the check gave no photos, as the source tells it; problem none when it
  // gave some or the source says nothing more.
  [[nodiscard]] virtual SourceOutcome Problem() const { return {}; }
};

using CollectionCheckFactory = std::function<std::unique_ptr<CollectionCheck>()>;

// Runs of the real photo storage in check mode.
[[nodiscard]] CollectionCheckFactory PhotoStorageCheckFactory();

// Longest a feed check may take as a whole (the feed and its first photos); a
// check still running then ends as a failed download would.
inline constexpr std::chrono::seconds kCheckTimeLimit{30};

enum class CheckOutcome {
  fetched,    // the feed yielded photos
  failed,     // no photos: the server refused the feed or the feed had none
  unreachable,  // no server answered the feed request in time
  cancelled,  // the user pressed Escape or the close box of the please-wait window
};

// Shows the please-wait window over the disabled `dialog`, runs one check of
// `settings` and waits for it (at most kCheckTimeLimit), handling the messages
// already queued; restores the dialog (enabled, active, focused) and the cursor
// in every outcome. A quit message met while waiting is posted again. `problem`,
// when given, receives the check's Problem().
[[nodiscard]] CheckOutcome CheckCollection(platform::DialogWindow& dialog, SaverSettings& settings,
                                           const CollectionCheckFactory& makeCheck, SourceOutcome* problem = nullptr);
