#include "slideshow/overlay_images.h"

#include "platform/image_codec.h"
#include "resources/resources.h"

namespace slideshow {

int HintResourceNumber(int osMajorVersion) { return osMajorVersion > 5 ? kHintResource : kHintResourceOld; }

platform::Bitmap LoadPngResource(int number) {
  const auto bytes = resources::Find(number, "PNG");
  if (bytes.empty()) return {};
  auto image = platform::DecodeImage(bytes);
  if (!image || image->bitmap.bitsPerPixel() != 32) return {};
  return std::move(image->bitmap);
}

platform::Bitmap LoadBitmapResource(int number) {
  const auto bytes = resources::Find(number, "BITMAP");
  if (bytes.empty()) return {};
  auto image = platform::DecodeImage(bytes);
  if (!image) return {};
  return std::move(image->bitmap);
}

OverlayImages LoadOverlayImages(int hintNumber) {
  return {LoadBitmapResource(kLogoResource), LoadPngResource(hintNumber), LoadPngResource(kSavedNoticeResource),
          LoadPngResource(kOfflineNoticeResource), LoadPngResource(kNoFolderNoticeResource)};
}

}  // namespace slideshow
