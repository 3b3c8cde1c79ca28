#!/usr/bin/env bash
# The emulator of the Windows build's test programs (CMAKE_CROSSCOMPILING_EMULATOR):
# runs a program under Wine in the build's own prefix, so neither ctest's test
# discovery nor a test ever makes or uses a default prefix in the home folder.
#
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
#
# Wine start-up failure: under load Wine now and then ends a program before the
# program has run a line of it: it exits at once, non-zero, without a byte of
# output. A test program built with gtest_main always prints its first line
# ("Running main() from ...") before anything else, so a run with a non-zero
# code and no output on stdout is that failure and nothing else. It gets one more
# run, announced on stderr; every other outcome is passed on as it is.
set -uo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts, no crash dialog.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
output=$(mktemp "${TMPDIR:-/tmp}/photoscr-wine-run.XXXXXX")
trap 'rm -f "$output"' EXIT
for attempt in 1 2; do
  # Debian's wine script notes on stderr that wine32 is missing: not the program's.
  wine "$@" 2> >(grep -v -i -e 'wine32 is missing' -e '^multiarch needs' -e 'dpkg --add-architecture' \
    -e '^apt-get install wine32' >&2) | tee "$output"
  code=${PIPESTATUS[0]}
  if [ "$code" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 2 ]; then
    exit "$code"
  fi
  echo "wine-run: Wine ended $1 before it ran (exit code $code, no output): running it once more" >&2
done
