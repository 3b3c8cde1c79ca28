#!/usr/bin/env bash
# Installs what is missing, builds the program and runs the slideshow on the
# embedded default: a bundled default list of real photographs (from Debian's
# mate-backgrounds package) and the local photo service serving a feed of them,
# so the whole path (feed, cache, cross-fade) runs.
#
# With a display (DISPLAY set) the slideshow runs on it until a key or the mouse
# ends it. Without one it runs on a virtual X server for DEMO_SLIDES slides and
# saves a screenshot of each.
#
#   DEMO_SLIDES  slides to capture without a display (default 4)
#   DEMO_DELAY   seconds per slide (default 8 with a display, 5 without)
#   Arguments are passed to the program instead of "/s" (e.g. scripts/run.sh /c).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The Debian interpreter and tools that scripts/install-deps.sh installs come first:
# a python3 earlier in PATH (pyenv's shims, a virtualenv) lacks the system's modules
# (python3-gi) and its shims take seconds to start on a loaded machine.
export PATH="/usr/bin:/bin:$PATH"
cd "$top"
# Beyond the build's packages: the photographs of the demo, Xvfb and the screenshot tools.
PHOTOSCR_EXTRA_PACKAGES="mate-backgrounds imagemagick xvfb xdotool" scripts/install-deps.sh

build=${BUILD_DIR:-$top/build/run}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPHOTOSCR_TESTS=OFF -DPHOTOSCR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target photoscr photoscr-registry
program=$build/src/app/photoscr

# A demo home of its own, so the user's real settings and cache stay untouched.
demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo"/{data,config,pictures,install,service,screenshots}
export XDG_DATA_HOME=$demo/data XDG_CONFIG_HOME=$demo/config
export PHOTOSCR_REGISTRY_HKCU=$demo/config/registry.sqlite PHOTOSCR_REGISTRY_HKLM=$demo/install/registry.sqlite
echo "XDG_PICTURES_DIR=\"$demo/pictures\"" >"$demo/config/user-dirs.dirs"

# The default list and its photographs, also served by the local photo service.
scripts/make-default-list.sh "$demo/install" "$demo/service"

key='SOFTWARE\Tarvik\PhotoScreenSaver'
"$build/tools/photoscr-registry" set-string HKLM "$key" path "$demo/install/"

# The local photo service on 127.0.0.1; the program's export host points at it.
exec 8< <(exec python3 tools/photo_service/photo_service.py --root "$demo/service" --port 0)
service_pid=$!
read -r _ port <&8
export PHOTOSCR_EXPORT_HOST=127.0.0.1:$port
pids=("$service_pid")
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT
echo "Photo service on http://127.0.0.1:$port (feeds under /export/)"

[ $# -gt 0 ] || set -- /s
if [ -n "${DISPLAY:-}" ]; then
  "$build/tools/photoscr-registry" set-dword HKCU "$key" delay "${DEMO_DELAY:-8}"
  set +e
  "$program" "$@"
  code=$?
  echo "photoscr exited with code $code; log: $demo/data/Tarvik/ScreenSaver/ScreenSaver.log"
  exit $code
fi

# No display: a virtual one, a screenshot per slide, then a key press ends it.
delay=${DEMO_DELAY:-5}
slides=${DEMO_SLIDES:-4}
"$build/tools/photoscr-registry" set-dword HKCU "$key" delay "$delay"
exec 9>"$demo/display"
Xvfb -displayfd 9 -noreset -nolisten tcp -screen 0 1920x1080x24 >"$demo/xvfb.log" 2>&1 &
pids+=("$!")
exec 9>&-
for _ in $(seq 100); do [ -s "$demo/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$demo/display")"
start=$(date +%s.%N)
"$program" "$@" &
program_pid=$!
pids+=("$program_pid")
# Slide i is on screen from about (i - 1) x delay seconds after the start, its fade
# over within about two seconds. Each screenshot is taken halfway through its
# slide, timed from the start rather than from the previous screenshot, so a slow
# screenshot under load does not push the later ones onto the next slide.
for i in $(seq "$slides"); do
  # Seconds until halfway through slide i (negative when that time has passed).
  wait_for=$(awk -v start="$start" -v now="$(date +%s.%N)" -v at="$(( (i - 1) * delay ))" -v d="$delay" \
    'BEGIN { printf "%.3f", start + at + d / 2 - now }')
  note=""
  case $wait_for in
    -*) awk -v t="$wait_for" -v d="$delay" 'BEGIN { exit !(-t > d / 2 - 0.5) }' &&
          note=" (taken late: it may show the next slide)" ;;
    *) sleep "$wait_for" ;;
  esac
  import -window root "$demo/screenshots/slide-$i.png"
  echo "slide $i: $demo/screenshots/slide-$i.png$note"
done
xdotool key Escape
set +e
wait "$program_pid"
code=$?
echo "photoscr exited with code $code; log: $demo/data/Tarvik/ScreenSaver/ScreenSaver.log"
