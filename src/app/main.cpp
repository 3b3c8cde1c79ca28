// photoscr: the photo screensaver.
#include "app/modes.h"
#include "platform/process.h"
#include "platform/program_arguments.h"

// PrepareProcess runs before the arguments are read; RunProgram's result becomes the exit code.
int main(int argc, char** argv) {
  platform::PrepareProcess();
  return app::RunProgram(platform::ProgramArguments(argc, argv));
}
