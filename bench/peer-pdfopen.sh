#!/usr/bin/env bash
# Peer comparison of opening a PDF: Kolba's opening (bench_pdfopen: pages rendered
# at 96 ppi offscreen, page files, thumbnails in the gallery) against poppler's
# `pdftoppm -r 96` run as a user's batch does it on every core (the pages split
# into one range per core, one process each), on documents of PEER_PDF_PAGES
# (default "300 1000") A4 text pages and of PEER_SMALL_PAGES (default 3000, 0 for
# none) small pages (3 x 2 inches, nine lines), the latter against one pdftoppm
# process too. Ours and the peer's in turns, median of PEER_RUNS (>= 3) rounds,
# beside PDFOPEN_LOAD (default 4, 0 for none) stress-ng CPU workers; both write
# their pages into the same file system (TMPDIR). One ratio per line, with the
# peak memory (ours: the process; the peer's: its processes together) and ours
# per page beside the thumbnails' own share (200 x 200 x 3 bytes a page).
set -euo pipefail
build=${1:?usage: bench/peer-pdfopen.sh BUILD_DIR}
bench="$build/bench/bench_pdfopen"
runs=${PEER_RUNS:-3}
[ "$runs" -lt 3 ] && runs=3
if [ ! -x "$bench" ]; then echo "peer-pdfopen: $bench not built, skipped"; exit 0; fi
for t in gs pdftoppm /usr/bin/time; do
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
# pdftoppm over the pages in `procs` ranges, each process's peak (KB) in $out.rss.*
peer() {
  local pdf=$1 n=$2 out=$3 procs=$4 per first last
  rm -rf "$out" "$out".rss.*; mkdir -p "$out"
  per=$(( (n + procs - 1) / procs ))
  for first in $(seq 1 "$per" "$n"); do
    last=$((first + per - 1)); [ "$last" -gt "$n" ] && last=$n
    /usr/bin/time -f %M -o "$out.rss.$first" pdftoppm -r 96 -f "$first" -l "$last" "$pdf" "$out/p" &
  done
  wait
}
peer_rss() { cat "$1".rss.* | awk '{ s += $1 } END { print s }'; }
make_pdf() {  # a4|small pages file
  if [ "$1" = a4 ]; then
    gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$3" -c "
      /Helvetica findfont 11 scalefont setfont
      1 1 $2 { /p exch def 0 1 60 { /l exch def 60 780 l 12 mul sub moveto
        (Page ) show p 10 string cvs show ( line ) show l 10 string cvs show
        (: the quick brown fox jumps over the lazy dog, 0123456789.) show } for showpage } for"
  else
    gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=216 -dDEVICEHEIGHTPOINTS=144 -dFIXEDMEDIA \
      -o "$3" -c "
      /Helvetica findfont 9 scalefont setfont
      1 1 $2 { /p exch def 0 1 8 { /l exch def 10 130 l 14 mul sub moveto
        (Page ) show p 10 string cvs show ( line ) show l 10 string cvs show } for showpage } for"
  fi
}
echo "peer-pdfopen: pages at 96 ppi, ours and pdftoppm ($cores processes) in turns, median of $runs rounds; stress-ng --cpu $load beside, load $(cut -d' ' -f1 /proc/loadavg)"
cases=()
for n in ${PEER_PDF_PAGES:-300 1000}; do cases+=("a4 $n"); done
small=${PEER_SMALL_PAGES:-3000}
[ "$small" -gt 0 ] && cases+=("small $small")
for c in "${cases[@]}"; do
  read -r kind n <<<"$c"
  pdf="$work/$kind$n.pdf"
  make_pdf "$kind" "$n" "$pdf"
  ours=(); theirs=(); single=(); ourRss=(); theirRss=(); singleRss=()
  # Each run starts with nothing of the other's waiting to be written back, and each
  # one's pages go once it is timed (ours with the benchmark's folder), so that
  # neither's write-back falls into the other's time.
  for _ in $(seq "$runs"); do
    sync
    /usr/bin/time -f %M -o "$work/ours.rss" "$bench" "$pdf" >"$work/ours.out" 2>/dev/null || true
    read -r pages t <"$work/ours.out"
    [ "$pages" = "$n" ] || { echo "peer-pdfopen: kolba opened $pages of $n pages"; exit 1; }
    ours+=("$t"); ourRss+=("$(cat "$work/ours.rss")")
    sync
    theirs+=("$(ms peer "$pdf" "$n" "$work/ppm" "$cores")"); theirRss+=("$(peer_rss "$work/ppm")")
    rm -rf "$work/ppm"
    if [ "$kind" = small ]; then
      sync
      single+=("$(ms peer "$pdf" "$n" "$work/ppm" 1)"); singleRss+=("$(peer_rss "$work/ppm")")
      rm -rf "$work/ppm"
    fi
  done
  o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${theirs[@]}" | median)
  om=$(printf '%s\n' "${ourRss[@]}" | median); pm=$(printf '%s\n' "${theirRss[@]}" | median)
  awk -v k="$kind" -v n="$n" -v o="$o" -v p="$p" -v om="$om" -v pm="$pm" -v c="$cores" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "peer-pdfopen: %s %d pages: time ratio kolba/pdftoppm(%d) %.2f (%d ms / %d ms); peak %.0f MB / %.0f MB (%.2f), kolba %.0f KB a page (thumbnail 117 KB); load %s\n",
      k, n, c, (p ? o / p : 0), o, p, om / 1024, pm / 1024, (pm ? om / pm : 0), om / n, l }'
  if [ "$kind" = small ]; then
    s1=$(printf '%s\n' "${single[@]}" | median); sm=$(printf '%s\n' "${singleRss[@]}" | median)
    awk -v n="$n" -v o="$o" -v s="$s1" -v sm="$sm" 'BEGIN {
      printf "peer-pdfopen: small %d pages: time ratio kolba/pdftoppm(1) %.2f (%d ms / %d ms); one pdftoppm peak %.0f MB\n",
        n, (s ? o / s : 0), o, s, sm / 1024 }'
  fi
done
echo "peer-pdfopen: load at the end $(cut -d' ' -f1 /proc/loadavg)"
