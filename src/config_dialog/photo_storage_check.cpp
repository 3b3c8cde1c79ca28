/*
 * Lets the settings dialog test a source by running the photo storage in check mode behind the
 * CollectionCheck interface. Start must come first; until then the queries report no check, no
 * result and no problem.
 */
#include "catalogue/photo_storage.h"
#include "config_dialog/check_collection.h"

namespace {

// The photo storage in check mode, with both list folders in the image folder.
class PhotoStorageCheck final : public CollectionCheck {
 public:
  void Start(const platform::WString& imageFolder, SaverSettings& settings) override {
    storage_.Initialize(imageFolder, imageFolder, &settings, true);
    started_ = true;
  }
  bool InCheckMode() override { return started_ && storage_.CheckEvent() != nullptr; }
  // Uses the event without testing it, so call this only after InCheckMode has returned true.
  bool WaitForEnd(int milliseconds) override {
    return storage_.CheckEvent()->WaitFor(std::chrono::milliseconds(milliseconds));
  }
  bool Result() const override { return started_ && storage_.CheckResult(); }
  bool Answered() const override { return started_ && storage_.FeedAnswered(); }
  SourceOutcome Problem() const override { return started_ ? storage_.CheckProblem() : SourceOutcome{}; }

 private:
  CPhotoStorage storage_;
  bool started_ = false;
};

}  // namespace

CollectionCheckFactory PhotoStorageCheckFactory() {
  // A new storage for each check, so no result carries over from an earlier one.
  return [] { return std::make_unique<PhotoStorageCheck>(); };
}
