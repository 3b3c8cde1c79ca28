# Sourced by the Windows stage: a private Wine prefix and a persistent wineserver,
# stopped by its process id. Without the persistent server every test program would
# start its own and wait for it to linger and exit.
#
#   start_wine PREFIX   exports the Wine environment, creates the prefix once, starts the server
#   stop_wine           stops the server started by start_wine

start_wine() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  # No Mono or Gecko install prompts, no crash dialog.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  mkdir -p "$WINEPREFIX"
  # Started in the background with its own output, outside ctest's pipes.
  wineserver -f -p </dev/null >"$WINEPREFIX/wineserver.log" 2>&1 &
  wine_server_pid=$!
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$WINEPREFIX/wineboot.log" 2>&1
    # No window manager on the test X server: Wine places its windows itself, and
    # hiding one does not wait seconds for a manager that never answers.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  else
    # The prefix's services start here, not inside a test whose pipes they would hold.
    wineboot >"$WINEPREFIX/wineboot.log" 2>&1 </dev/null
  fi
}

stop_wine() {
  if [ -n "${wine_server_pid:-}" ]; then
    kill "$wine_server_pid" 2>/dev/null || true
    wait "$wine_server_pid" 2>/dev/null || true
    wine_server_pid=
  fi
}
