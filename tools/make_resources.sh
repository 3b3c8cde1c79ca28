#!/usr/bin/env bash
# Rebuilds the pictures in resources/ from tools/make_resources.c (cairo, pango, DejaVu fonts).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/make_resources" "$top/tools/make_resources.c" \
  $(pkg-config --cflags --libs pangocairo) -lm
"$work/make_resources" "$top/resources"
