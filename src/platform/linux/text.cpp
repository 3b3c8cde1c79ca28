#include "platform/text.h"

#include "platform/common/utf.h"

namespace platform {

// The 8-bit form of this platform is UTF-8.
std::string NarrowForLog(WStringView wide) { return Utf8WithQuestionMarks(wide); }

}  // namespace platform
