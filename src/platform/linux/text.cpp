#include "platform/text.h"

#include "platform/common/utf.h"
#include "platform/program_arguments.h"

namespace platform {

// The 8-bit form of this platform is UTF-8.
std::string NarrowForLog(WStringView wide) { return Utf8WithQuestionMarks(wide); }

std::vector<WString> ProgramArguments(int argc, char** argv) {
  std::vector<WString> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(Utf8ToWide(argv[i]));
  return args;
}

}  // namespace platform
