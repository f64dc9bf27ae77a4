#!/usr/bin/env bash
# Peer comparison of the page edit chain: Kolba's bench_editchain against
# ImageMagick's convert on the same 2480 x 3508 24-bit 300 dpi PNG page, in
# the same run: cut a 1 cm margin, turn a quarter left, brightness 10 /
# contrast 15, resample to 200 dpi. Prints milliseconds per page for both.
set -euo pipefail
build=${1:?usage: bench/peer-editchain.sh BUILD_DIR}
bench="$build/bench/bench_editchain"
runs=${PEER_RUNS:-5}
if [ ! -x "$bench" ]; then echo "peer-editchain: $bench not built, skipped"; exit 0; fi
if ! command -v convert >/dev/null; then echo "peer-editchain: ImageMagick convert missing, skipped"; exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.png"
# A photo-like page (plasma) so that neither side profits from flat data.
convert -limit memory 1GiB -size 2480x3508 -seed 7 plasma:fractal -depth 8 -type TrueColor \
  -units PixelsPerInch -density 300 "PNG24:$page"

ms_now() { date +%s%N; }

# ImageMagick: one process per page, as a command-line user would run it.
run_convert() {
  local threads=$1 t0 t1
  t0=$(ms_now)
  for _ in $(seq "$runs"); do
    convert -limit memory 1GiB -limit thread "$threads" "$page" \
      -crop 2244x3272+118+118 +repage -rotate -90 -brightness-contrast 10x15 \
      -filter Triangle -resize 2181x1496! null:
  done
  t1=$(ms_now)
  echo $(( (t1 - t0) / 1000000 / runs ))
}

kolba=$(KOLBA_BENCH_PAGE="$page" "$bench" --benchmark_filter='BM_EditChain/' --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"?BM_EditChain\// { printf "%.1f", $3 }')
im1=$(run_convert 1)
imn=$(run_convert "$(nproc)")
echo "peer-editchain: 2480x3508 24-bit PNG page, load + cut + turn + brightness/contrast + fit to 200 dpi"
echo "peer-editchain: kolba bench_editchain      ${kolba} ms per page (in-process; Qt may scale on several threads)"
echo "peer-editchain: ImageMagick convert        ${im1} ms per page (one thread, one process per page)"
echo "peer-editchain: ImageMagick convert        ${imn} ms per page ($(nproc) threads, one process per page)"
