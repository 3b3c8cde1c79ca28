#include "platform/text.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/common/utf.h"
#include "platform/program_arguments.h"
#include "platform/win32/wide.h"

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

std::vector<WString> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<WString> args;
  if (wide == nullptr) {
    // Nothing better than the ANSI form is left.
    for (int i = 0; i < argc; ++i) args.push_back(WidenAscii(argv[i]));
    return args;
  }
  for (int i = 0; i < count; ++i) args.push_back(win32::FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace platform
