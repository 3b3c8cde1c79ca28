# Sourced by scripts/test.sh: starts and stops the services the tests use.
# Each is stopped by its own process id; nothing outlives the test run.
#
# With PHOTOSCR_REQUIRE_SERVICES set (the test command sets it) a service that
# does not start makes start_test_services fail, and the tests that need a
# service fail instead of skipping; without it a missing service is a warning.

test_service_pids=()

# Reports a service that did not start, with the end of its log when there is
# one (the log goes when the services stop); fails when services are required.
test_service_missing() {  # message [log file]
  [ -n "${2:-}" ] && [ -s "$2" ] && tail -n 20 "$2" >&2
  if [ -n "${PHOTOSCR_REQUIRE_SERVICES:-}" ] && [ "${PHOTOSCR_REQUIRE_SERVICES}" != 0 ]; then
    echo "test-services: $1" >&2
    return 1
  fi
  echo "test-services: warning: $1 (its tests will skip)" >&2
}

start_test_services() {
  local tmp i
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/photoscr-services.XXXXXX")
  test_services_dir=$tmp
  if command -v dbus-daemon >/dev/null; then
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
    test_service_pids+=("$(echo "$out" | sed -n 2p)")
    start_secret_service || return 1
  else
    test_service_missing "dbus-daemon is not installed" || return 1
  fi
  if command -v Xvfb >/dev/null; then
    exec 9>"$tmp/display"
    Xvfb -displayfd 9 -noreset -nolisten tcp -screen 0 1920x1080x24 >"$tmp/xvfb.log" 2>&1 &
    test_service_pids+=("$!")
    exec 9>&-
    for i in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
    if [ -s "$tmp/display" ]; then
      export DISPLAY=":$(head -n1 "$tmp/display")"
    else
      test_service_missing "Xvfb did not start" "$tmp/xvfb.log" || return 1
    fi
  else
    test_service_missing "Xvfb is not installed" || return 1
  fi
  # Two monitors of different sizes for the window tests: Xorg with the dummy
  # driver (GTK sees no second monitor on Xvfb). On the second server the smaller
  # monitor lies left of the primary one; on the third it is turned upright.
  start_xorg_dummy xorg-dummy-2mon PHOTOSCR_TEST_DISPLAY_2MON || return 1
  # A twin of the first, so two long end-to-end tests can run side by side.
  start_xorg_dummy xorg-dummy-2mon PHOTOSCR_TEST_DISPLAY_2MON_B xorg-dummy-2mon-b || return 1
  start_xorg_dummy xorg-dummy-2mon-left PHOTOSCR_TEST_DISPLAY_2MON_LEFT || return 1
  start_xorg_dummy xorg-dummy-2mon-portrait PHOTOSCR_TEST_DISPLAY_2MON_PORTRAIT || return 1
  start_headless_sway || return 1
}

# The Secret Service on the test bus: gnome-keyring-daemon with only its secrets
# component, its keyrings in a home folder of its own, the login keyring made and
# unlocked with a throw-away password read on its standard input.
start_secret_service() {
  local tmp=$test_services_dir home i
  if ! command -v gnome-keyring-daemon >/dev/null; then
    test_service_missing "gnome-keyring-daemon is not installed" || return 1
    return 0
  fi
  home=$tmp/keyring-home
  mkdir -p "$home/.local/share" "$home/runtime" && chmod 0700 "$home" "$home/runtime"
  printf 'test-keyring-password' | HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/runtime \
    gnome-keyring-daemon --unlock --components=secrets --foreground >"$tmp/keyring.log" 2>&1 &
  test_service_pids+=("$!")
  for i in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && return 0
    sleep 0.05
  done
  test_service_missing "gnome-keyring-daemon did not take the Secret Service's name" "$tmp/keyring.log" || return 1
}

start_xorg_dummy() {  # name of the configuration in tests/e2e, variable for its display[, name of its files]
  local tmp=$test_services_dir conf i tag=${3:-$1}
  conf="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e/$1.conf"
  if command -v Xorg >/dev/null && [ -f "$conf" ]; then
    exec 9>"$tmp/display-$tag"
    Xorg -config "$conf" -noreset -nolisten tcp -novtswitch -logfile "$tmp/$tag.log" \
      -displayfd 9 >"$tmp/$tag.out" 2>&1 &
    test_service_pids+=("$!")
    exec 9>&-
    for i in $(seq 200); do [ -s "$tmp/display-$tag" ] && break; sleep 0.05; done
    if [ -s "$tmp/display-$tag" ]; then
      export "$2=:$(head -n1 "$tmp/display-$tag")"
    else
      test_service_missing "Xorg with two monitors ($1) did not start" "$tmp/$tag.log" || return 1
    fi
  else
    test_service_missing "Xorg or its two-monitor configuration $1 is missing" || return 1
  fi
}

# A headless sway compositor with two outputs of different sizes (1920x1080 at 0,0
# and 1280x1024 at 1920,0) for the Wayland tests, run as the unprivileged user
# nobody (sway refuses root) with a private runtime folder. Exports
# PHOTOSCR_TEST_WAYLAND_RUNTIME (the runtime folder), PHOTOSCR_TEST_WAYLAND_DISPLAY
# (the socket's name) and SWAYSOCK (its IPC socket).
start_headless_sway() {
  local tmp=$test_services_dir runtime i socket
  if ! command -v sway >/dev/null || ! command -v setpriv >/dev/null; then
    test_service_missing "sway (or setpriv) is not installed" || return 1
    return 0
  fi
  runtime=$tmp/wayland-runtime
  mkdir -p "$runtime" && chown nobody "$runtime" && chmod 0700 "$runtime"
  printf 'output HEADLESS-1 mode 1920x1080 pos 0 0\nseat * hide_cursor 0\n' >"$tmp/sway.conf"
  chmod a+r "$tmp/sway.conf"
  chmod a+x "$tmp"
  XDG_RUNTIME_DIR=$runtime WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$runtime" sway -c "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
  test_service_pids+=("$!")
  for i in $(seq 200); do
    socket=$(cd "$runtime" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1)
    [ -n "$socket" ] && ls "$runtime"/sway-ipc.* >/dev/null 2>&1 && break
    sleep 0.05
  done
  if [ -z "$socket" ]; then
    test_service_missing "sway did not start" "$tmp/sway.log" || return 1
    return 0
  fi
  export PHOTOSCR_TEST_WAYLAND_RUNTIME=$runtime PHOTOSCR_TEST_WAYLAND_DISPLAY=$socket
  export SWAYSOCK=$(ls "$runtime"/sway-ipc.* | head -n1)
  swaymsg create_output >/dev/null &&
    swaymsg output HEADLESS-2 mode 1280x1024 pos 1920 0 >/dev/null ||
    test_service_missing "sway gave no second output" "$tmp/sway.log" || return 1
}

stop_test_services() {
  local pid
  for pid in "${test_service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  [ -n "${test_services_dir:-}" ] && rm -rf "$test_services_dir"
}
