// photoscr: the photo screensaver.
#include <vector>

#include "app/modes.h"

int main(int argc, char** argv) {
  std::vector<platform::WString> args;
  args.reserve(argc);
  for (int i = 0; i < argc; ++i) args.push_back(platform::Utf8ToWide(argv[i]));
  return app::RunProgram(args);
}
