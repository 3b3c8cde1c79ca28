#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. Arguments go to the
# program; without any it runs the slideshow ("/s").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
build=${BUILD_DIR:-$top/build/run}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPHOTOSCR_TESTS=OFF -DPHOTOSCR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target photoscr
[ $# -gt 0 ] || set -- /s
exec "$build/src/app/photoscr" "$@"
