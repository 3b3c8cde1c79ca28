#pragma once
// Conversions the platform backends share behind platform/text.h.

#include <string>

#include "platform/text.h"

namespace platform {

// UTF-16 to UTF-8 with "?" for each unpaired surrogate.
[[nodiscard]] std::string Utf8WithQuestionMarks(WStringView wide);

}  // namespace platform
