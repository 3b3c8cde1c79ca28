#!/usr/bin/env bash
# The Windows stage: cross-builds with MinGW-w64 and runs the Windows test programs
# under Wine in a private prefix inside the build folder.
#
#   BUILD_ROOT     where the build folders go (default ./build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
build_root=${BUILD_ROOT:-$top/build}
dir=$build_root/ci-windows

scripts/install-deps.sh scripts/packages-windows.txt

cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHOTOSCR_WERROR=ON \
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
# Under load Wine now and then ends a program in a fresh prefix before it runs a
# line of it (exit in about 10 ms, no output): such a test gets one more try. A
# test that fails for a reason of its own still fails.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2
