#!/usr/bin/env bash
# The gallery filling with printed pages, as the user waits for it: kolba started as the
# printer's backend starts it ("kolba 1 <config>/Kolba/ 2 <data>/Kolba/") with N printed
# pages waiting in indocs (A4 at 300 dpi in the printer's default format, PNG, written by
# its own writer), timed from exec to the window's first frame and, in a second start on
# the same pages, to the gallery's last thumbnail; against vipsthumbnail -s 200 on the same
# files, 8 processes at once. Prints the ratios, and the growth from 500 to 2000 pages
# for A4 pages and for tiny ones (where the per-page bookkeeping shows).
#   GALLERY_COUNTS (default "20 100 500 2000"), GALLERY_XCB_COUNTS (under Xvfb, default
#   "20 100"), GALLERY_RUNS (rounds for N <= 100, default 3; larger N run once),
#   GALLERY_PLATFORMS (default "offscreen xcb").
set -euo pipefail
build=${1:?usage: bench/peer-gallery.sh BUILD_DIR}
build=$(cd "$build" && pwd)
kolba="$build/src/app/kolba"
pages="$build/bench/gallery_pages"
counts=${GALLERY_COUNTS:-"20 100 500 2000"}
runs=${GALLERY_RUNS:-3}
if [ ! -x "$kolba" ] || [ ! -x "$pages" ]; then echo "peer-gallery: kolba or gallery_pages not built, skipped"; exit 0; fi
if ! command -v python3 >/dev/null; then echo "peer-gallery: python3 missing, skipped"; exit 0; fi
vips=$(command -v vipsthumbnail || true)
distinct=16   # different pages; the others are links to them

if [ "${PEER_GALLERY_INNER:-}" != "" ]; then
  platform=$PEER_GALLERY_INNER
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/out" "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  src=$PEER_GALLERY_PAGES
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM="$platform"
  [ -f "$build/registry.ini" ] && export KOLBA_REGISTRY="$build/registry.ini"
  indocs="$XDG_DATA_HOME/Kolba/indocs"

  # Puts n pages of kind (a4, tiny) into indocs as the printer names them, nothing else
  # in the working folders.
  fill() {
    local kind=$1 n=$2 i
    rm -rf "$XDG_DATA_HOME/Kolba"
    mkdir -p "$indocs"
    for ((i = 1; i <= n; i++)); do ln "$src/$kind/page$(( (i - 1) % distinct + 1 )).png" "$indocs/image$i.png"; done
  }
  # Execs kolba as the backend does, with the exec time in the variable $1 ("" for the
  # first-frame hook's own value); prints the milliseconds the program reports ($2).
  launch() {
    timeout 900 python3 -c 'import os, sys, time
var, prefix = sys.argv[1], sys.argv[2]
os.environ[var] = prefix + str(time.time_ns())
os.execv(sys.argv[3], sys.argv[3:])' "$1" "$2" "$kolba" 1 "$XDG_CONFIG_HOME/Kolba/" 2 "$XDG_DATA_HOME/Kolba/" \
      2>/dev/null | awk -v key="$3" '$1 == key { print $2 }'
  }
  first_frame() { fill "$1" "$2"; launch KOLBA_EXIT_AFTER_FIRST_FRAME "" first-frame-ms; }
  last_thumb() { fill "$1" "$2"; launch KOLBA_EXIT_AFTER_THUMBNAILS "$2 " last-thumbnail-ms; }
  # vipsthumbnail on the same files: 8 processes at once, each given its share.
  peer() {
    local n=$2 t0 t1
    fill "$1" "$n"
    rm -rf "$work/out"/*
    t0=$(date +%s%N)
    (cd "$indocs" && ls | xargs -P 8 -n $(( (n + 7) / 8 )) "$vips" -s 200 -o "$work/out/%s.png")
    t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000000 ))
  }
  median() { sort -n | awk 'NF { a[++n] = $1 } END { if (n) print a[int((n + 1) / 2)]; else print 0 }'; }
  measure() {  # kind n -> "first last peer" medians
    local kind=$1 n=$2 r rounds=1 f="" l="" p=""
    [ "$n" -le 100 ] && rounds=$runs
    for ((r = 0; r < rounds; r++)); do
      f+="$(first_frame "$kind" "$n")"$'\n'
      l+="$(last_thumb "$kind" "$n")"$'\n'
      if [ -n "$vips" ]; then p+="$(peer "$kind" "$n")"$'\n'; fi
    done
    echo "$(median <<<"$f") $(median <<<"$l") $( [ -n "$p" ] && median <<<"$p" || echo 0)"
  }

  fill a4 0
  launch KOLBA_EXIT_AFTER_FIRST_FRAME "" first-frame-ms >/dev/null   # settings of a returning user
  none=$( (for ((r = 0; r < runs; r++)); do first_frame a4 0; done) | median)
  printf 'peer-gallery: %-9s no pages waiting: first frame %7.1f ms\n' "$platform" "$none"
  declare -A last
  failed=0
  for n in $counts; do
    read -r f l p <<<"$(measure a4 "$n")"
    last[a4_$n]=$l
    if [ "${l%.*}" -le 0 ] || [ "${f%.*}" -le 0 ]; then
      echo "peer-gallery: $platform $n A4 pages: kolba reported no time (first frame $f, last thumbnail $l)"
      failed=1
      continue
    fi
    awk -v pl="$platform" -v n="$n" -v f="$f" -v l="$l" -v p="$p" -v none="$none" 'BEGIN {
      printf "peer-gallery: %-9s %4d A4 pages: first frame %7.1f ms (%.2f x none) | last thumbnail %8.1f ms", pl, n, f, (none > 0 ? f / none : 0), l
      if (p > 0) printf " | vipsthumbnail x8 %8.1f ms | ratio %.2f\n", p, l / p; else print " | vipsthumbnail missing" }'
  done
  # The growth from 500 to 2000 pages: always for tiny pages (quick, and where the
  # per-page bookkeeping shows), for A4 pages when both counts were measured above.
  t500=$(last_thumb tiny 500)
  t2000=$(last_thumb tiny 2000)
  awk -v pl="$platform" -v a="${last[a4_500]:-0}" -v b="${last[a4_2000]:-0}" -v c="$t500" -v d="$t2000" 'BEGIN {
    printf "peer-gallery: %-9s growth 500 -> 2000 pages to the last thumbnail: tiny %.2f x (%.1f -> %.1f ms)", pl,
      (c > 0 ? d / c : 0), c, d
    if (a > 0 && b > 0) printf ", A4 %.2f x (%.1f -> %.1f ms)", b / a, a, b
    print "" }'
  exit "$failed"
fi

echo "peer-gallery: exec to the first frame and to the last thumbnail, load $(cut -d' ' -f1 /proc/loadavg)"
[ -n "$vips" ] || echo "peer-gallery: vipsthumbnail missing, kolba alone"
PEER_GALLERY_PAGES=$(mktemp -d)
export PEER_GALLERY_PAGES
trap 'rm -rf "$PEER_GALLERY_PAGES"' EXIT
mkdir -p "$PEER_GALLERY_PAGES/a4" "$PEER_GALLERY_PAGES/tiny"
"$pages" "$PEER_GALLERY_PAGES/a4" "$distinct" 2>/dev/null
"$pages" "$PEER_GALLERY_PAGES/tiny" "$distinct" tiny 2>/dev/null
status=0
for platform in ${GALLERY_PLATFORMS:-offscreen xcb}; do
  if [ "$platform" = xcb ]; then
    if command -v xvfb-run >/dev/null; then
      GALLERY_COUNTS=${GALLERY_XCB_COUNTS:-20 100} PEER_GALLERY_INNER=xcb \
        xvfb-run -a -s '-screen 0 1280x800x24' bash "$0" "$build" || status=1
    else
      echo "peer-gallery: xvfb-run missing, xcb skipped"
    fi
  else
    PEER_GALLERY_INNER=$platform bash "$0" "$build" || status=1
  fi
done
exit "$status"
