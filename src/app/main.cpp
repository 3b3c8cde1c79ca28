// photoscr: the photo screensaver.
#include "app/modes.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) { return app::RunProgram(platform::ProgramArguments(argc, argv)); }
