#pragma once
// Wide text of the core and its conversions at the platform edge.
//
// The core keeps paths, URLs, registry names and settings as UTF-16 (`WString`)
// so the byte arithmetic of stored strings is the same on every platform.

#include <string>
#include <string_view>

namespace platform {

using WString = std::u16string;
using WStringView = std::u16string_view;

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
[[nodiscard]] WString Utf8ToWide(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string WideToUtf8(WStringView wide);

// Wide text narrowed to the platform's 8-bit form for a log line (UTF-8 on Linux,
// the ANSI code page on Windows), "?" for a character that has no 8-bit form.
[[nodiscard]] std::string NarrowForLog(WStringView wide);

// ASCII-only widening of 8-bit text (bytes above 127 are taken as Latin-1).
[[nodiscard]] WString WidenAscii(std::string_view text);

// Case-insensitive comparison of ASCII letters, as the command line and settings compare.
[[nodiscard]] bool EqualsIgnoreCase(WStringView a, WStringView b);

// Path separator of this platform.
#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

}  // namespace platform
