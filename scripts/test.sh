#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer build
# of the threaded tests, a MinGW-w64 cross build whose tests run under Wine
# (scripts/test-windows.sh), the Debian package built, checked by lintian and
# installed in a clean Debian 12 root (scripts/test-debian-package.sh), and a
# bounded libFuzzer run of each fuzz target.
#
#   FUZZ_SECONDS   time per fuzz target (default 60)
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
fuzz_seconds=${FUZZ_SECONDS:-60}

scripts/install-deps.sh

# Services the tests talk to: a private D-Bus session bus, Xvfb and a two-monitor
# Xorg with the dummy driver, each stopped by its process id when this script ends.
# Here every service must run: a service that does not start fails the run, and so
# does every test that would otherwise skip for want of one.
export PHOTOSCR_REQUIRE_SERVICES=1
source scripts/test-services.sh
trap stop_test_services EXIT
start_test_services

# Every stage builds optimised (RelWithDebInfo: -O2 -g), so warnings that only the
# optimiser finds stop the run too; warnings are errors here and only here.
configure() {  # dir, then extra cmake arguments
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHOTOSCR_WERROR=ON "$@" >/dev/null
}
# The sanitizer builds keep line tables only (-g1): their reports still name the
# file and line of each frame, and they compile a third faster than with -g.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Fails unless every compile command of the build in `dir` optimises at -O2 or more.
require_optimised() {  # dir
  local unoptimised
  unoptimised=$(python3 -c '
import json, re, sys
commands = json.load(open(sys.argv[1]))
print(sum(1 for c in commands if not re.search(r"\s-O[23](\s|$)", c["command"])))
' "$1/compile_commands.json")
  if [ "$unoptimised" != 0 ]; then
    echo "$1: $unoptimised compile commands below -O2" >&2
    exit 1
  fi
}

configure_and_build() {  # dir, then extra cmake arguments
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

run_ctest() {  # dir, then extra ctest arguments
  local dir=$1; shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 "$@"
}

# Each stage says how long the one before it took, so the time of a whole run (it
# is to stay under about 45 minutes on two cores) can be followed stage by stage.
stage_started=$SECONDS
stage_name=""
stage() {  # name of the next stage, or nothing at the end
  [ -n "$stage_name" ] && echo "-- $stage_name took $((SECONDS - stage_started)) s"
  stage_name=$1
  stage_started=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "normal build"
configure_and_build "$build_root/ci"
require_optimised "$build_root/ci"
run_ctest "$build_root/ci"

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}
configure_and_build "$build_root/ci-asan" -DPHOTOSCR_SANITIZE=address,undefined -DPHOTOSCR_BENCH=OFF "${line_tables[@]}"
run_ctest "$build_root/ci-asan"

stage "ThreadSanitizer (threaded tests)"
configure "$build_root/ci-tsan" -DPHOTOSCR_SANITIZE=thread -DPHOTOSCR_BENCH=OFF "${line_tables[@]}"
cmake --build "$build_root/ci-tsan" -j "$jobs" --target threaded_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
if ctest --test-dir "$build_root/ci-tsan" -N -L threaded | grep -q 'Total Tests: [1-9]'; then
  # TSan's shadow memory needs the classic address-space layout on newer kernels.
  setarch "$(uname -m)" -R ctest --test-dir "$build_root/ci-tsan" -j "$jobs" \
    --output-on-failure --timeout 300 -L threaded
fi

stage "Windows (MinGW-w64, tests under Wine)"
BUILD_ROOT=$build_root scripts/test-windows.sh

stage "Debian package (dpkg-buildpackage, lintian, installed in a clean Debian 12 root)"
BUILD_ROOT=$build_root scripts/test-debian-package.sh

stage "libFuzzer (${fuzz_seconds}s per target)"
CC=clang CXX=clang++ configure "$build_root/ci-fuzz" -DPHOTOSCR_FUZZ=ON \
  -DPHOTOSCR_SANITIZE=address,undefined -DPHOTOSCR_TESTS=OFF -DPHOTOSCR_BENCH=OFF "${line_tables[@]}"
# Only the fuzz targets and what they link.
mapfile -t fuzz_targets < <(ninja -C "$build_root/ci-fuzz" -t targets all |
  sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p')
[ ${#fuzz_targets[@]} -eq 0 ] || cmake --build "$build_root/ci-fuzz" -j "$jobs" --target "${fuzz_targets[@]}"
for target in "$build_root"/ci-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build_root/ci-fuzz/corpus-$name"
  rm -rf "$corpus"; mkdir -p "$corpus"
  cp "$top/fuzz/corpus/${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name"
  # A smaller quarantine keeps AddressSanitizer's own memory inside the fuzzer's limit.
  if ! ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=32" "$target" -max_total_time="$fuzz_seconds" -timeout=1 -rss_limit_mb=256 \
      -artifact_prefix="$build_root/ci-fuzz/$name-" -print_final_stats=1 "$corpus" \
      >"$build_root/ci-fuzz/$name.log" 2>&1; then
    tail -n 60 "$build_root/ci-fuzz/$name.log"
    echo "$name failed"
    exit 1
  fi
  tail -n 12 "$build_root/ci-fuzz/$name.log"
done

stage ""
echo "All test stages passed in $SECONDS s."
