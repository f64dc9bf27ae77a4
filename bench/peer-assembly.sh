#!/usr/bin/env bash
# Peer comparison of the assembly: Kolba's bench_assembly (20 ticked 2480 x 3508
# 24-bit 300 dpi pages -> cut, every second page turned, brightness/contrast,
# 200 dpi PNG pages) against libvips doing the same chain as a user's batch runs
# it: one libvips pipeline per page, as many pages at once as there are cores. Ours
# and the peer's in turns, median of PEER_RUNS (>= 3) rounds, with the load.
set -euo pipefail
build=${1:?usage: bench/peer-assembly.sh BUILD_DIR}
bench="$build/bench/bench_assembly"
runs=${PEER_RUNS:-3}
[ "$runs" -lt 3 ] && runs=3
if [ ! -x "$bench" ]; then echo "peer-assembly: $bench not built, skipped"; exit 0; fi
for t in convert; do
  if ! command -v "$t" >/dev/null; then echo "peer-assembly: $t missing, skipped"; exit 0; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.png"
convert -limit memory 1GiB -size 2480x3508 -seed 7 plasma:fractal -depth 8 -type TrueColor \
  -units PixelsPerInch -density 300 "PNG24:$page"

# One page through one libvips pipeline (vips_page_chain, no files between the steps):
# cut, turned when odd, brightness +10 % and contrast 1.15 about the middle, 2/3 of
# the size (200 dpi), PNG. One process a page, as many at once as there are cores.
chain="$build/bench/vips_page_chain"
if [ ! -x "$chain" ]; then echo "peer-assembly: $chain not built (libvips-dev), skipped"; exit 0; fi
offset=$(awk 'BEGIN { print 25.5 - 0.15 * 128 }')
export chain page work offset
peer() {
  rm -rf "$work/vips"; mkdir -p "$work/vips"
  seq 0 19 | xargs -P "$(nproc)" -I{} sh -c \
    '"$chain" "$page" "$work/vips/out_$1.png" 118 118 2244 3272 $(($1 % 2)) 1.15 "$offset" 0.666667' _ {}
}
export -f peer

ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ours=(); inner=(); theirs=()
echo "peer-assembly: load before: $(cat /proc/loadavg)"
for _ in $(seq "$runs"); do
  # The whole process, as the peer's are timed; the assembly's own time beside it.
  t0=$(date +%s%N)
  KOLBA_BENCH_PAGE="$page" "$bench" >"$work/ours.log" 2>/dev/null
  t1=$(date +%s%N)
  ours+=("$(( (t1 - t0) / 1000000 ))")
  inner+=("$(sed -n 's/.* pages in \([0-9]*\) ms.*/\1/p' "$work/ours.log" | head -n1)")
  theirs+=("$(ms bash -c peer)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
p=$(printf '%s\n' "${theirs[@]}" | median)
echo "peer-assembly: 20 A4 pages at 300 dpi, ours and libvips (one pipeline a page, $(nproc) at once) in turns, median of $runs rounds, load after: $(cat /proc/loadavg)"
echo "peer-assembly: rounds kolba ${ours[*]} ms (the assembly alone ${inner[*]} ms), libvips ${theirs[*]} ms"
awk -v o="$o" -v p="$p" 'BEGIN { printf "peer-assembly: time ratio kolba/libvips %.2f (%d ms / %d ms)\n", (p ? o / p : 0), o, p }'
