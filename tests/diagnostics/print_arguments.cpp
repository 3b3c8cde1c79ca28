// Prints the program's arguments after argv[0] as the program reads them, one a
// line in UTF-8, for the command-line tests.
#include <cstdio>

#include "platform/program_arguments.h"

int main(int argc, char** argv) {
  const auto args = platform::ProgramArguments(argc, argv);
  for (std::size_t i = 1; i < args.size(); ++i) std::printf("%s\n", platform::WideToUtf8(args[i]).c_str());
  return 0;
}
