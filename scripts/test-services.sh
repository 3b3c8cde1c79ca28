# Sourced by scripts/test.sh: starts and stops the services the tests use.
# Each is stopped by its own process id; nothing outlives the test run.

test_service_pids=()

start_test_services() {
  local tmp
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/photoscr-services.XXXXXX")
  test_services_dir=$tmp
  if command -v dbus-daemon >/dev/null; then
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
    test_service_pids+=("$(echo "$out" | sed -n 2p)")
  fi
  if command -v Xvfb >/dev/null; then
    exec 9>"$tmp/display"
    Xvfb -displayfd 9 -noreset -nolisten tcp -screen 0 1920x1080x24 >"$tmp/xvfb.log" 2>&1 &
    test_service_pids+=("$!")
    exec 9>&-
    local i
    for i in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
    export DISPLAY=":$(head -n1 "$tmp/display")"
  fi
  # Two monitors of different sizes for the window tests: Xorg with the dummy
  # driver (GTK sees no second monitor on Xvfb). Tests that need it skip without it.
  local conf
  conf="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e/xorg-dummy-2mon.conf"
  if command -v Xorg >/dev/null && [ -f "$conf" ]; then
    exec 9>"$tmp/display-2mon"
    Xorg -config "$conf" -noreset -nolisten tcp -novtswitch -logfile "$tmp/xorg-2mon.log" \
      -displayfd 9 >"$tmp/xorg-2mon.out" 2>&1 &
    test_service_pids+=("$!")
    exec 9>&-
    local i
    for i in $(seq 200); do [ -s "$tmp/display-2mon" ] && break; sleep 0.05; done
    if [ -s "$tmp/display-2mon" ]; then
      export PHOTOSCR_TEST_DISPLAY_2MON=":$(head -n1 "$tmp/display-2mon")"
    else
      echo "test-services: Xorg with two monitors did not start (see $tmp/xorg-2mon.log)" >&2
    fi
  fi
}

stop_test_services() {
  local pid
  for pid in "${test_service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  [ -n "${test_services_dir:-}" ] && rm -rf "$test_services_dir"
}
