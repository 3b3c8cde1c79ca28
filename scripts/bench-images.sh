#!/usr/bin/env bash
# Image benchmarks: the Google Benchmark binary (fade frames, photo preparation, JPEG
# encoding), then vipsthumbnail on one thread making the same 1920 x 1280 picture from
# the same 6000 x 4000 JPEG, and the PSNR of both against a full-size Catmull-Rom resize;
# last the peak memory and time of decoding and saving hostile and large files.
#
#   scripts/bench-images.sh [build folder]      (default: build/ci; needs libvips-tools)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/ci}
bench="$build/bench/images_bench"
[[ -x $bench ]] || { echo "no $bench: build the images_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

photo="$work/photo-6000x4000.jpg"
"$bench" --write-photo "$photo"
if command -v vipsthumbnail >/dev/null; then
  runs=5
  times=()
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    VIPS_CONCURRENCY=1 vipsthumbnail "$photo" --size 1920x1280 -o "$work/vips.ppm"
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  echo "vipsthumbnail (VIPS_CONCURRENCY=1) 6000x4000 -> 1920x1280, ms per run (sorted): $sorted"
  echo "vipsthumbnail median: $(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p") ms"
  "$bench" --quality "$photo" "$work/vips.ppm"
else
  echo "vipsthumbnail not installed (libvips-tools): no comparison" >&2
  "$bench" --quality "$photo"
fi
"$bench" --memory
