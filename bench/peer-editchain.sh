#!/usr/bin/env bash
# Peer comparison of the page edit chain: Kolba's bench_editchain against
# libvips on the same 2480 x 3508 24-bit 300 dpi PNG page, in the same run, in
# turns: cut a 1 cm margin, turn a quarter left, brightness 10 / contrast 15,
# resample to 200 dpi. Prints the ratio of the medians.
set -euo pipefail
build=${1:?usage: bench/peer-editchain.sh BUILD_DIR}
bench="$build/bench/bench_editchain"
runs=${PEER_RUNS:-3}
if [ ! -x "$bench" ]; then echo "peer-editchain: $bench not built, skipped"; exit 0; fi
for t in vips convert; do
  if ! command -v "$t" >/dev/null; then echo "peer-editchain: $t missing, skipped"; exit 0; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.png"
# A photo-like page (plasma) so that neither side profits from flat data.
convert -limit memory 1GiB -size 2480x3508 -seed 7 plasma:fractal -depth 8 -type TrueColor \
  -units PixelsPerInch -density 300 "PNG24:$page"

# libvips, its fastest usual form for one page (its own threads on every core):
# the chain as `vips` commands through its native format; milliseconds per page.
run_vips() {
  local t0 t1 d="$work/vips"
  mkdir -p "$d"
  t0=$(date +%s%N)
  vips crop "$page" "$d/a.v" 118 118 2244 3272
  vips rot "$d/a.v" "$d/b.v" d270
  vips linear "$d/b.v" "$d/c.v" 1.15 "$(awk 'BEGIN { print 25.5 - 0.15 * 128 }')" --uchar
  vips resize "$d/c.v" "$d/out.v" 0.666667 --kernel linear
  t1=$(date +%s%N)
  rm -rf "$d"
  echo $(( (t1 - t0) / 1000000 ))
}
run_kolba() {
  KOLBA_BENCH_PAGE="$page" "$bench" --benchmark_filter='BM_EditChain/' --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"?BM_EditChain\// { printf "%.0f\n", $3 }'
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

[ "$runs" -lt 3 ] && runs=3
ours=(); theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(run_kolba)")
  theirs+=("$(run_vips)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
v=$(printf '%s\n' "${theirs[@]}" | median)
echo "peer-editchain: 2480x3508 24-bit PNG page, load + cut + turn + brightness/contrast + fit to 200 dpi, ours and libvips in turns, median of $runs rounds, load $(cut -d' ' -f1 /proc/loadavg)"
awk -v o="$o" -v v="$v" 'BEGIN { printf "peer-editchain: time ratio kolba/libvips %.2f (%d ms / %d ms per page)\n", (v ? o / v : 0), o, v }'
