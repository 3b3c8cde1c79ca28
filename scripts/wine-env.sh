# Sourced by the Windows stage: a private Wine prefix and a persistent wineserver,
# started on the X server of DISPLAY. Without the persistent server every test
# program would start its own and wait for it to linger and exit.
#
#   start_wine PREFIX   exports the Wine environment, creates the prefix once, starts the server
#   stop_wine           ends the session: every process of the prefix, then the server
#   wine_prefix_processes PREFIX   prints the ids of the processes still running in PREFIX

start_wine() {
  mkdir -p "$1"
  export WINEPREFIX=$(cd "$1" && pwd)
  export WINEDEBUG=-all
  # No Mono or Gecko install prompts, no crash dialog.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  mkdir -p "$WINEPREFIX"
  # Started in the background with its own output, outside ctest's pipes.
  wineserver -f -p </dev/null >"$WINEPREFIX/wineserver.log" 2>&1 &
  wine_server_pid=$!
  # A prefix whose making did not finish is made again.
  if [ ! -f "$WINEPREFIX/photoscr-prefix-made" ]; then
    wineboot -i >"$WINEPREFIX/wineboot.log" 2>&1 </dev/null
    # No window manager on the test X server: Wine places its windows itself, and
    # hiding one does not wait seconds for a manager that never answers.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
    touch "$WINEPREFIX/photoscr-prefix-made"
  else
    # The prefix's services start here, not inside a test whose pipes they would hold.
    wineboot >"$WINEPREFIX/wineboot.log" 2>&1 </dev/null
  fi
  # Wine takes a program's UI language (which of the module's languages it shows)
  # from LC_MESSAGES, and only for a locale the C library has: the Russian and
  # English locales are made here, beside the prefix, rather than system-wide.
  # The programs see Russian unless a test sets LC_MESSAGES to en_US.UTF-8.
  export LOCPATH=$WINEPREFIX/locales
  mkdir -p "$LOCPATH"
  local locale
  for locale in C ru_RU en_US; do
    [ -d "$LOCPATH/$locale.UTF-8" ] || localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8"
  done
  export LC_MESSAGES=ru_RU.UTF-8
}

stop_wine() {
  if [ -n "${wine_server_pid:-}" ]; then
    # Stopping the server alone leaves the prefix's services (services.exe,
    # rpcss.exe, winedevice.exe ...) running: -k ends every process of the prefix
    # and the server with them.
    wineserver -k >/dev/null 2>&1 || true
    wait "$wine_server_pid" 2>/dev/null || true
    wine_server_pid=
    local i
    for i in $(seq 100); do
      [ -z "$(wine_prefix_processes "$WINEPREFIX")" ] && break
      sleep 0.1
    done
  fi
}

wine_prefix_processes() {
  local prefix pid found=
  prefix=$(realpath "$1")
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    # Wine's processes: the server and the programs of its loader (this shell and
    # its children carry WINEPREFIX too).
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in
      */wine*) ;;
      *) continue ;;
    esac
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      found="$found $pid"
    fi
  done
  echo $found
}
