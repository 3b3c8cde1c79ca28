#pragma once
// The table of photo sources: the one the settings choose, made for one run or check.

#include <memory>

#include "catalogue/photo_source.h"

struct SaverSettings;

// The source of settings.source, made with the values it needs; the photo service
// for a value the table does not have. settings must outlive the source.
[[nodiscard]] std::unique_ptr<PhotoSource> MakePhotoSource(const SaverSettings& settings);
