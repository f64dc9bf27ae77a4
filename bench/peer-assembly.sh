#!/usr/bin/env bash
# Peer comparison of the assembly: Kolba's bench_assembly (20 ticked 2480 x 3508
# 24-bit 300 dpi pages -> cut, every second page turned, brightness/contrast,
# 200 dpi PNG pages) against ImageMagick's convert doing the same chain, in
# the same run. Prints wall time and peak memory of both.
set -euo pipefail
build=${1:?usage: bench/peer-assembly.sh BUILD_DIR}
bench="$build/bench/bench_assembly"
if [ ! -x "$bench" ]; then echo "peer-assembly: $bench not built, skipped"; exit 0; fi
if ! command -v convert >/dev/null; then echo "peer-assembly: ImageMagick convert missing, skipped"; exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.png"
convert -limit memory 1GiB -size 2480x3508 -seed 7 plasma:fractal -depth 8 -type TrueColor \
  -units PixelsPerInch -density 300 "PNG24:$page"

KOLBA_BENCH_PAGE="$page" /usr/bin/time -f "peer-assembly: kolba total peak %M KB" "$bench" 2>&1

t0=$(date +%s%N)
peak=0
for i in $(seq 0 19); do
  rot=""; [ $((i % 2)) -eq 1 ] && rot="-rotate -90"
  m=$( { /usr/bin/time -f "%M" convert -limit memory 1GiB "$page" $rot -crop 2244x3272+118+118 +repage \
        -brightness-contrast 10x15 -filter Triangle -resize 66.6667% -density 200 "PNG24:$work/out_$i.png"; } 2>&1 | tail -1)
  [ "$m" -gt "$peak" ] && peak=$m
done
t1=$(date +%s%N)
echo "peer-assembly: ImageMagick convert 20 pages in $(( (t1 - t0) / 1000000 )) ms, peak ${peak} KB per process"
