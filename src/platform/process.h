#pragma once
// Process-wide set-up that belongs to no one facility.

namespace platform {

// Prepares the process before anything else runs: memory allocation suited to the
// program's large short-lived blocks, and the user's locale. Call once, first thing
// in main.
void PrepareProcess();

}  // namespace platform
