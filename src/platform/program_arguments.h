#pragma once
// The program's command-line arguments as wide text.

#include <vector>

#include "platform/text.h"

namespace platform {

// argv[0] and the arguments after it. On Linux they are argv's UTF-8 widened; on
// Windows they come from the wide command line (GetCommandLineW), since argv
// holds them in the ANSI code page, which cannot hold every character.
[[nodiscard]] std::vector<WString> ProgramArguments(int argc, char** argv);

}  // namespace platform
