#!/usr/bin/env bash
# The Debian package stage: builds photoscr_*.deb with the Debian tools
# (dpkg-buildpackage, debhelper) from a copy of the tree, checks it with lintian
# (no error, no warning), then installs it as a user would into a clean Debian 12
# root made by mmdebstrap from Debian's registry, and checks it there
# (tests/install/debian_root_check.sh): what apt pulls in, the demo on a virtual
# X server, xscreensaver running the hack, and removal leaving nothing behind.
# The root is thrown away after the check; the packages apt fetched for it stay
# in the build folder, so a later stage or run makes its root without a download.
#
#   BUILD_ROOT     where the build folders go (default ./build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build_root=${BUILD_ROOT:-$top/build}
dir=$build_root/ci-debian
jobs=$(nproc)

scripts/install-deps.sh scripts/packages-debian.txt

# The tree as git has it, with uncommitted changes, without build folders.
rm -rf "$dir/src" "$dir"/photoscr_* "$dir"/photoscr-dbgsym_*
mkdir -p "$dir/src" "$dir/apt-cache" "$dir/screenshots"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -x -C "$dir/src"
(cd "$dir/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$dir/build.log" 2>&1) || {
  tail -n 40 "$dir/build.log" >&2
  exit 1
}
deb=$(ls "$dir"/photoscr_*_amd64.deb)
lintian --fail-on error,warning "$dir"/photoscr_*.changes

# mmdebstrap makes the root as root (chroot mode), so that the check can chroot into it.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
rm -rf "$dir/root"
$sudo mmdebstrap --mode=root --variant=apt --format=directory --skip=essential/unlink \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
  --setup-hook="sync-in '$dir/apt-cache' /var/cache/apt/archives/" \
  --customize-hook="sync-out /var/cache/apt/archives '$dir/apt-cache'" \
  --customize-hook="'$top/tests/install/debian_root_check.sh' \"\$1\" '$deb' '$dir/screenshots'" \
  --customize-hook="sync-out /var/cache/apt/archives '$dir/apt-cache'" \
  bookworm "$dir/root"
$sudo rm -rf "$dir/root"
echo "Debian package: $deb built, lintian clean, installed, run and removed in a clean Debian 12 root"
