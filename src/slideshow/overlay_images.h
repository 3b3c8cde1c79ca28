#pragma once
// Loading the logo and the two overlays from the program's resources once per run
// (`CSlideShow::Initialize` with `CSlideShow::LoadPngResource`).

#include "platform/bitmap.h"
#include "slideshow/frame_composer.h"

namespace slideshow {

// Resource numbers of the pictures drawn over the photos.
inline constexpr int kLogoResource = 205;        // type "BITMAP"
inline constexpr int kHintResourceOld = 206;     // "PNG", systems of major version 5 or lower ("Мои рисунки")
inline constexpr int kHintResource = 210;        // "PNG", later systems ("Изображения")
inline constexpr int kSavedNoticeResource = 208;  // "PNG"
inline constexpr int kOfflineNoticeResource = 212;  // "PNG", "Нет связи с фотосервисом. ..."
inline constexpr int kNoFolderNoticeResource = 214;  // "PNG", "Фотография не сохранена: нет папки ..."
// "PNG", "Папка с фотографиями недоступна. ...": the offline notice of a run that shows folders.
inline constexpr int kNoPhotoFolderNoticeResource = 216;

// The hint's resource number for an operating system of this major version.
[[nodiscard]] int HintResourceNumber(int osMajorVersion);

// PNG resource `number` decoded to 32 bits with alpha; an empty bitmap when it is
// missing or cannot be decoded (an empty overlay draws nothing).
[[nodiscard]] platform::Bitmap LoadPngResource(int number);

// Bitmap resource `number` as stored: 32 bits keep their fourth byte (the logo's alpha);
// empty when missing or undecodable.
[[nodiscard]] platform::Bitmap LoadBitmapResource(int number);

// The logo, the hint of `hintNumber`, the saved notice, the offline notice and the missing-folder notice.
[[nodiscard]] OverlayImages LoadOverlayImages(int hintNumber);

}  // namespace slideshow
