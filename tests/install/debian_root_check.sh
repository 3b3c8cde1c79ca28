#!/bin/sh
# The package as a user meets it, in a clean Debian 12 root (run by
# scripts/test-debian-package.sh as an mmdebstrap hook, on the host, as root):
#   1. apt-get installs ./photoscr_*.deb with what it pulls in, and every file
#      of the package is where the desktop looks for it;
#   2. the program runs from the root: --version, --help in English and, for a
#      Russian-speaking user, in Russian;
#   3. its demo (-window with the installed default photo list) draws photos on
#      a virtual X server (Xvfb, screenshot from the host);
#   4. xscreensaver finds the hack and its settings description;
#   5. apt-get remove, then purge, leaves no file of it behind.
# Every process it starts is stopped by its id before the root is unmounted.
#
#   debian_root_check.sh ROOT DEB SCREENSHOTS
set -eu
root=$1
deb=$2
shots=$3
name=$(basename "$deb")
pids=""

fail() {
  echo "debian_root_check: $*" >&2
  exit 1
}

in_root() { chroot "$root" "$@"; }
# A user with no language set (English), without the hook's own LC_ALL; run in the
# background as (exec chroot "$root" $as_user ...) & so that $! is the program itself.
as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=C.UTF-8 HOME=/tmp/home"
as_user() { chroot "$root" $as_user "$@"; }

# Stops what this check started, and then anything still running in the root
# (the daemon's helpers and hacks), each by its process id.
stop_all() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  pids=""
  real_root=$(readlink -f "$root")
  for proc in /proc/[0-9]*; do
    [ "$(readlink -f "$proc/root" 2>/dev/null)" = "$real_root" ] && kill "${proc#/proc/}" 2>/dev/null || true
  done
}
trap stop_all EXIT

# Waits up to 20 s for a shell condition.
wait_for() {
  i=0
  while ! eval "$1"; do
    i=$((i + 1))
    [ $i -le 200 ] || return 1
    sleep 0.1
  done
}

files="/usr/bin/photoscr /usr/libexec/xscreensaver/photoscr /usr/share/xscreensaver/config/photoscr.xml
/usr/share/photoscr/default.xml /usr/share/photoscr/Aqua /usr/share/applications/photoscr-settings.desktop
/usr/share/icons/hicolor/48x48/apps/photoscr.png /usr/share/man/man1/photoscr.1.gz
/usr/share/man/ru/man1/photoscr.1.gz /usr/share/locale/en/LC_MESSAGES/photoscr.mo
/usr/share/locale/ru/LC_MESSAGES/photoscr.mo"

# 1. The install, with its dependencies from Debian's registry.
cp "$deb" "$root/tmp/$name"
in_root apt-get update -qq
# A user's apt installs the recommended packages too (mmdebstrap's root is set not to).
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -q -o APT::Install-Recommends=true "/tmp/$name" >"$shots/apt-install.log" 2>&1 ||
  fail "apt-get install ./$name failed: $(tail -n 20 "$shots/apt-install.log")"
for f in $files; do [ -e "$root$f" ] || fail "the package installed no $f"; done
[ -x "$root/usr/bin/xscreensaver" ] || fail "xscreensaver (recommended) was not installed"

# 2. The program runs with the libraries it pulled in, in both languages (the
# hook's own LC_ALL taken away, as a user's session has none).
in_root photoscr --version | grep -q '^photoscr ' || fail "photoscr --version"
in_root env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=en_US.UTF-8 photoscr --help | grep -q '^Usage: photoscr' || fail "English --help"
in_root env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=ru_RU.UTF-8 photoscr --help | grep -q '^Запуск: photoscr' || fail "Russian --help"

# 3. The demo on a virtual X server in the root.
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -q --no-install-recommends xvfb xauth >/dev/null
mkdir -p "$root/tmp/home"
in_root chown nobody:nogroup /tmp/home
# The root's X server shares the host's abstract socket names: a display number
# that no server of the host uses (ImageMagick on the host takes the screenshots).
n=50
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do
  n=$((n + 1))
done
display=":$n"
chroot "$root" Xvfb "$display" -noreset -nolisten tcp -screen 0 1280x720x24 >"$shots/xvfb.log" 2>&1 &
pids="$!"
wait_for "[ -S '$root/tmp/.X11-unix/X$n' ]" || fail "Xvfb did not start: $(cat "$shots/xvfb.log")"
(exec chroot "$root" $as_user DISPLAY="$display" photoscr -window) >"$shots/demo.log" 2>&1 &
demo=$!
pids="$pids $demo"
sleep 8
kill -0 "$demo" 2>/dev/null || fail "the demo ended: $(cat "$shots/demo.log")"
DISPLAY=$display import -window root "$shots/debian-demo.png"
mean=$(convert "$shots/debian-demo.png" -colorspace Gray -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m > 0.05) }' || fail "the demo shows no photo (mean brightness $mean)"
kill "$demo"
wait "$demo" 2>/dev/null || true

# 4. xscreensaver finds the hack: the program in its hack folder and the settings
# description where its settings dialog reads them (the daemon running the hack is
# tests/xscreensaver/daemon_test.py's, on the host).
[ -x "$root/usr/libexec/xscreensaver/photoscr" ] || fail "no hack in /usr/libexec/xscreensaver"
grep -q '<screensaver name="photoscr"' "$root/usr/share/xscreensaver/config/photoscr.xml" ||
  fail "the settings description does not name the hack"
stop_all

# 5. Removal and purge leave nothing of it.
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y -q photoscr >/dev/null
for f in $files; do [ ! -e "$root$f" ] && [ ! -L "$root$f" ] || fail "apt-get remove left $f"; done
# A package without configuration files is forgotten on remove; purge what is left.
if in_root dpkg-query -W photoscr >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive in_root dpkg --purge photoscr >/dev/null
fi
status=$(in_root dpkg-query -W -f='${db:Status-Status}' photoscr 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "dpkg still has photoscr as $status"
left=$(cd "$root" && find usr etc var -path '*photoscr*' ! -path 'var/cache/apt/*' 2>/dev/null || true)
[ -z "$left" ] || fail "left after purge: $left"
rm -f "$root/tmp/$name"
echo "debian_root_check: installed, ran, removed"
