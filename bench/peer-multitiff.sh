#!/usr/bin/env bash
# Peer comparison of the multi-page TIFF: Kolba's writer (kolba_multitiff, the
# save's page-after-page path) against libtiff's `tiffcp -c lzw` on the same A4
# pages at 200 dpi (1654 x 2339, 24-bit, LZW page files), both as one process,
# ours and the peer's interleaved, median of PEER_RUNS (>= 3) rounds, at
# PEER_PAGES_SMALL and PEER_PAGES pages, and the file sizes. Peak memory at the
# two page counts shows whether it grows with the pages; the memory a one-page
# run takes (the libraries, one page) is the floor.
# Prints one ratio per line.
set -euo pipefail
build=${1:?usage: bench/peer-multitiff.sh BUILD_DIR}
step="$build/bench/kolba_multitiff"
runs=${PEER_RUNS:-3}
[ "$runs" -lt 3 ] && runs=3
small=${PEER_PAGES_SMALL:-20}
pages=${PEER_PAGES:-100}
if [ ! -x "$step" ]; then echo "peer-multitiff: $step not built, skipped"; exit 0; fi
for t in tiffcp convert /usr/bin/time; do
  if ! command -v "$t" >/dev/null; then echo "peer-multitiff: $t missing, skipped"; exit 0; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -limit memory 1GiB -size 1654x2339 -seed 7 plasma:fractal -depth 8 -type TrueColor \
  -units PixelsPerInch -density 200 -compress LZW "TIFF:$work/page.tif"
for n in $(seq "$pages"); do cp "$work/page.tif" "$work/Assembly_$n.tif"; done
list() { for n in $(seq "$1"); do printf '%s\n' "$work/Assembly_$n.tif"; done; }
page_mb=$(awk 'BEGIN { printf "%.1f", 1654 * 2339 * 3 / 1048576 }')

# One run of "$@": "ms peak_kb".
once() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%d %d\n", $1 * 1000, $2 }' "$work/time"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

ours_t=(); peer_t=(); ours_st=(); peer_st=(); ours_small=0; ours_big=0; peer_big=0; ours_one=0
for _ in $(seq "$runs"); do
  read -r t m < <(once "$step" "$work/ours.tif" $(list "$pages")); ours_t+=("$t"); ours_big=$((m > ours_big ? m : ours_big))
  rm -f "$work/peer.tif"
  read -r t m < <(once tiffcp -c lzw $(list "$pages") "$work/peer.tif"); peer_t+=("$t"); peer_big=$((m > peer_big ? m : peer_big))
  read -r t m < <(once "$step" "$work/small.tif" $(list "$small")); ours_st+=("$t"); ours_small=$((m > ours_small ? m : ours_small))
  rm -f "$work/peer.tif"
  read -r t m < <(once tiffcp -c lzw $(list "$small") "$work/peer.tif"); peer_st+=("$t")
  read -r t m < <(once "$step" "$work/one.tif" $(list 1)); ours_one=$((m > ours_one ? m : ours_one))
done
echo "peer-multitiff: 1654x2339 24-bit pages at 200 dpi, LZW, median of $runs interleaved rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "$small" "$pages"; do
  if [ "$n" = "$small" ]; then o=("${ours_st[@]}"); p=("${peer_st[@]}"); else o=("${ours_t[@]}"); p=("${peer_t[@]}"); fi
  ot=$(printf '%s\n' "${o[@]}" | median); pt=$(printf '%s\n' "${p[@]}" | median)
  awk -v o="$ot" -v p="$pt" -v n="$n" 'BEGIN { printf "peer-multitiff: time ratio kolba/tiffcp %.2f (%d ms / %d ms, %d pages)\n", (p ? o / p : 0), o, p, n }'
done
rm -f "$work/peer.tif"
tiffcp -c lzw $(list "$pages") "$work/peer.tif"
awk -v o="$(stat -c %s "$work/ours.tif")" -v p="$(stat -c %s "$work/peer.tif")" -v n="$pages" 'BEGIN {
    printf "peer-multitiff: file size ratio kolba/tiffcp %.3f (%d pages)\n", (p ? o / p : 0), n }'
awk -v b="$ours_big" -v s="$ours_small" -v n="$pages" -v k="$small" 'BEGIN {
  printf "peer-multitiff: peak memory ratio %d pages/%d pages %.2f (%d MB / %d MB)\n", n, k, (s ? b / s : 0), b / 1024, s / 1024 }'
awk -v b="$ours_big" -v o="$ours_one" -v p="$peer_big" -v pg="$page_mb" 'BEGIN {
  printf "peer-multitiff: peak memory above a one-page run, in pages %.2f (%d MB - %d MB, a page %.1f MB; tiffcp %d MB)\n", (b - o) / 1024 / pg, b / 1024, o / 1024, pg, p / 1024 }'
