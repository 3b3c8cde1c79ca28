#!/usr/bin/env bash
# Installs the Debian packages of the given lists (default scripts/packages.txt)
# that are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# PHOTOSCR_EXTRA_PACKAGES: further packages a script needs (the demo's photographs).
lists=("$@")
[ ${#lists[@]} -eq 0 ] && lists=("$here/packages.txt")
mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*#' | sed '/^\s*$/d'
  for extra in ${PHOTOSCR_EXTRA_PACKAGES:-}; do echo "$extra"; done)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
