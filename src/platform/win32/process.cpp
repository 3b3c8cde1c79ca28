#include "platform/process.h"

namespace platform {

// Windows needs no process-wide set-up beyond what its C runtime does.
void PrepareProcess() {}

}  // namespace platform
