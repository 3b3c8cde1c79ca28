#include "platform/text.h"

#include <windows.h>

#include "platform/common/utf.h"

namespace platform {

// The 8-bit form of Windows is the ANSI code page; a character it cannot show
// (an unpaired surrogate included) becomes "?", never a look-alike.
std::string NarrowForLog(WStringView wide) {
  if (wide.empty()) return {};
  const auto* in = reinterpret_cast<const wchar_t*>(wide.data());
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, in, length, nullptr, 0, "?", nullptr);
  if (size <= 0) return Utf8WithQuestionMarks(wide);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, in, length, out.data(), size, "?", nullptr);
  return out;
}

}  // namespace platform
