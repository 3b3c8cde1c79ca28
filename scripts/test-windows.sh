#!/usr/bin/env bash
# The Windows stage: cross-builds with MinGW-w64 and runs the Windows test programs
# under Wine in a private prefix inside the build folder.
#
#   BUILD_ROOT     where the build folders go (default ./build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# The Debian interpreter and tools that scripts/install-deps.sh installs come first:
# a python3 earlier in PATH (pyenv's shims, a virtualenv) lacks the system's modules
# (python3-gi) and its shims take seconds to start on a loaded machine.
export PATH="/usr/bin:/bin:$PATH"
jobs=$(nproc)
build_root=${BUILD_ROOT:-$top/build}
dir=$build_root/ci-windows

scripts/install-deps.sh scripts/packages-windows.txt

# Line tables only (-g1): a crash under Wine still names file and line, and the
# build takes a third less time than with full debug information.
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHOTOSCR_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$dir" -j "$jobs"

# Run alone, it starts the test X servers and bus itself (the window tests need them).
stop_services=:
if [ -z "${DISPLAY:-}" ]; then
  source scripts/test-services.sh
  start_test_services
  stop_services=stop_test_services
fi
source scripts/wine-env.sh
start_wine "$dir/wineprefix"
trap 'stop_wine; $stop_services' EXIT
# No test is run again on failure. The one failure of Wine's own, a program ended
# before it ran a line, is retried by the test programs' emulator
# (scripts/wine-run.sh), which says so on stderr.
status=0
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 || status=$?
stop_wine
# Nothing of the session may outlive the stage.
left=$(wine_prefix_processes "$WINEPREFIX")
if [ -n "$left" ]; then
  echo "test-windows: Wine processes of $WINEPREFIX still running after the session: $left" >&2
  status=1
fi
exit "$status"
