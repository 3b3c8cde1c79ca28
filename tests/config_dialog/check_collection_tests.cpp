// The feed check inside this process, on the test X server, against the local
// photo service: what it leaves for the message loop that runs after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "config_dialog/check_collection.h"
#include "config_dialog/desktop_session.h"
#include "config_dialog/main_dlg.h"
#include "platform/window_system.h"
#include "support/photo_service.h"
#include "support/service_skip.h"
#include "support/temp_dir.h"

namespace {

// The real check, which posts a quit message the first time it is waited for and
// reports its end only after a few more waits, so messages are pumped meanwhile.
class QuitPostingCheck final : public CollectionCheck {
 public:
  explicit QuitPostingCheck(std::unique_ptr<CollectionCheck> check) : check_(std::move(check)) {}
  void Start(const platform::WString& imageFolder, SaverSettings& settings) override {
    check_->Start(imageFolder, settings);
  }
  bool InCheckMode() override { return check_->InCheckMode(); }
  bool WaitForEnd(int milliseconds) override {
    if (!posted_) platform::PostQuit(kQuitCode);
    posted_ = true;
    bool ended = check_->WaitForEnd(milliseconds);
    return ended && ++waitsAfterPost_ > kHeldWaits;
  }
  bool Result() const override { return check_->Result(); }

  static constexpr int kQuitCode = 7;
  static constexpr int kHeldWaits = 20;

 private:
  int waitsAfterPost_ = 0;
  std::unique_ptr<CollectionCheck> check_;
  bool posted_ = false;
};

TEST(CheckCollectionTest, QuitMessagePostedDuringTheCheckReachesTheMessageLoopAfterIt) {
  if (std::getenv("DISPLAY") == nullptr) PHOTOSCR_SKIP_WITHOUT_SERVICE("no X server (DISPLAY is not set)");
  test_support::TempDir temp;
  test_support::PrivateSessionBus bus(temp / "runtime");
  test_support::WriteTestPhotoFolder(temp / "photos", 3);
  test_support::PhotoServiceProcess service(temp / "photos");
  // This process is the program here: its toolkit must meet the private bus.
  auto vars = bus.Environment();
  vars["PHOTOSCR_REGISTRY_HKCU"] = (temp / "hkcu.sqlite").string();
  vars["PHOTOSCR_REGISTRY_HKLM"] = (temp / "hklm.sqlite").string();
  vars["XDG_DATA_HOME"] = (temp / "data").string();
  vars["PHOTOSCR_EXPORT_HOST"] = "127.0.0.1:" + std::to_string(service.port());
  // No settings daemon on the bus: the toolkit would end this process when the
  // private bus stops at the end of the test.
  vars["GSETTINGS_BACKEND"] = "memory";
  for (const auto& [name, value] : vars) {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ASSERT_TRUE(platform::InitializeWindowSystem());

  CMainDlg dialog([] { return std::make_unique<QuitPostingCheck>(PhotoStorageCheckFactory()()); });
  // The driver waits for the dialog to show, then presses OK the way a user does.
  test_support::ChildProcess clickOk({"/usr/bin/python3", PHOTOSCR_DIALOG_DRIVER, std::to_string(getpid()), "click", "OK"},
                                     test_support::EnvironmentWith({}));
  EXPECT_EQ(dialog.DoModal(0), kDialogSaved);
  EXPECT_EQ(clickOk.Wait(std::chrono::seconds(30)), 0);

  // A lost quit message would leave the loop waiting for good: end the test then.
  alarm(30);
  EXPECT_EQ(platform::RunMessageLoop(), QuitPostingCheck::kQuitCode);
  alarm(0);
}

}  // namespace
