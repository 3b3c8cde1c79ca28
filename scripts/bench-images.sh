#!/usr/bin/env bash
# Image benchmarks: the Google Benchmark binary (fade frames, photo preparation with the
# PSNR of its result, JPEG encoding); then photo preparation against vipsthumbnail on one
# thread, both as whole processes making the same 1920 x 1280 picture from the same
# 6000 x 4000 JPEG, interleaved, with the PSNR of both against a full-size Catmull-Rom
# resize and the ratio of the median times; last the peak memory and time of decoding
# and saving hostile and large files.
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

# Milliseconds of one run of a command.
ms() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

runs=7
ours=()
vips=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(ms "$bench" --prepare "$photo" "$work/ours.ppm")")
  if command -v vipsthumbnail >/dev/null; then
    vips+=("$(ms env VIPS_CONCURRENCY=1 vipsthumbnail "$photo" --size 1920x1280 -o "$work/vips.ppm")")
  fi
done
echo "photo preparation 6000x4000 -> 1920x1280 as a whole process, ms (sorted): $(printf '%s\n' "${ours[@]}" | sort -n | tr '\n' ' ')"
if ((${#vips[@]})); then
  echo "vipsthumbnail (VIPS_CONCURRENCY=1), ms (sorted): $(printf '%s\n' "${vips[@]}" | sort -n | tr '\n' ' ')"
  o=$(median "${ours[@]}") v=$(median "${vips[@]}")
  echo "median: ours $o ms, vipsthumbnail $v ms, ratio $(awk -v o="$o" -v v="$v" 'BEGIN { printf "%.2f", o / v }') (goal <= 0.5)"
  "$bench" --quality "$photo" "$work/vips.ppm"
else
  echo "vipsthumbnail not installed (libvips-tools): no comparison" >&2
  "$bench" --quality "$photo"
fi

"$bench" --memory
