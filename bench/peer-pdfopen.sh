#!/usr/bin/env bash
# Peer comparison of opening a PDF: Kolba's opening (bench_pdfopen: pages rendered
# at 96 ppi offscreen, page files, thumbnails in the gallery) against poppler's
# `pdftoppm -r 96` run as a user's batch does it on every core (the pages split
# into one range per core, one process each), on documents of PEER_PDF_PAGES
# (default "300 1000") text pages. Ours and the peer's in turns, median of
# PEER_RUNS (>= 3) rounds, beside PDFOPEN_LOAD (default 4, 0 for none) stress-ng
# CPU workers; both write their pages into the same file system (TMPDIR). One
# ratio per line.
set -euo pipefail
build=${1:?usage: bench/peer-pdfopen.sh BUILD_DIR}
bench="$build/bench/bench_pdfopen"
runs=${PEER_RUNS:-3}
[ "$runs" -lt 3 ] && runs=3
if [ ! -x "$bench" ]; then echo "peer-pdfopen: $bench not built, skipped"; exit 0; fi
for t in gs pdftoppm; do
  if ! command -v "$t" >/dev/null; then echo "peer-pdfopen: $t missing, skipped"; exit 0; fi
done
work=$(mktemp -d)
load=${PDFOPEN_LOAD:-4}
stress=""
cleanup() {
  [ -n "$stress" ] && kill "$stress" 2>/dev/null && wait "$stress" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$load" -gt 0 ]; then
  if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$load" --quiet >/dev/null 2>&1 &
    stress=$!
    sleep 2
  else
    echo "peer-pdfopen: stress-ng missing, no load of its own"
    load=0
  fi
fi
cores=$(nproc)
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
peer() {
  local pdf=$1 n=$2 out=$3 per first last
  rm -rf "$out"; mkdir -p "$out"
  per=$(( (n + cores - 1) / cores ))
  for first in $(seq 1 "$per" "$n"); do
    last=$((first + per - 1)); [ "$last" -gt "$n" ] && last=$n
    pdftoppm -r 96 -f "$first" -l "$last" "$pdf" "$out/p" &
  done
  wait
}
echo "peer-pdfopen: A4 text pages at 96 ppi, ours and pdftoppm ($cores processes) in turns, median of $runs rounds; stress-ng --cpu $load beside, load $(cut -d' ' -f1 /proc/loadavg)"
for n in ${PEER_PDF_PAGES:-300 1000}; do
  pdf="$work/doc$n.pdf"
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$pdf" -c "
    /Helvetica findfont 11 scalefont setfont
    1 1 $n { /p exch def 0 1 60 { /l exch def 60 780 l 12 mul sub moveto
      (Page ) show p 10 string cvs show ( line ) show l 10 string cvs show
      (: the quick brown fox jumps over the lazy dog, 0123456789.) show } for showpage } for"
  ours=(); theirs=()
  # Each run starts with nothing of the other's waiting to be written back, and each
  # one's pages go once it is timed (ours with the benchmark's folder), so that
  # neither's write-back falls into the other's time.
  for _ in $(seq "$runs"); do
    sync
    read -r pages t < <("$bench" "$pdf" 2>/dev/null)
    [ "$pages" = "$n" ] || { echo "peer-pdfopen: kolba opened $pages of $n pages"; exit 1; }
    ours+=("$t")
    sync
    theirs+=("$(ms peer "$pdf" "$n" "$work/ppm")")
    rm -rf "$work/ppm"
  done
  o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${theirs[@]}" | median)
  awk -v n="$n" -v o="$o" -v p="$p" 'BEGIN { printf "peer-pdfopen: %d pages: time ratio kolba/pdftoppm %.2f (%d ms / %d ms)\n", n, (p ? o / p : 0), o, p }'
done
echo "peer-pdfopen: load at the end $(cut -d' ' -f1 /proc/loadavg)"
