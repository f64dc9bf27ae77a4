#!/usr/bin/env bash
# The gallery filling with printed pages, as the user waits for it: kolba started as the
# printer's backend starts it ("kolba 1 <config>/Kolba/ 2 <data>/Kolba/") with N printed
# pages waiting in indocs (PNG, written by the printer's own writer: A4 at 300 dpi, or
# "tiny" pages at 15 dpi, where the per-page work of the gallery shows), timed from exec
# to the gallery's last thumbnail; against vipsthumbnail -s 200 on the same files, one
# process per core, each given its share. Each round runs ours and the peer's one after
# the other; the ratio is of the medians over GALLERY_RUNS rounds (default 3).
#   GALLERY_CASES (default "tiny:500 tiny:2000 a4:100 a4:500"), GALLERY_PLATFORMS
#   (default "offscreen xcb"; xcb on an Xvfb of its own), GALLERY_LOAD: stress-ng CPU
#   workers run beside the benchmark (default 4, 0 for none).
#   GALLERY_KOLBA: another kolba binary to time (default BUILD_DIR/src/app/kolba).
# Prints one line per case: "peer-gallery: <platform> <kind> <n> pages: kolba ... ms |
# vipsthumbnail xC ... ms | ratio R".
set -euo pipefail
build=${1:?usage: bench/peer-gallery.sh BUILD_DIR}
build=$(cd "$build" && pwd)
kolba=${GALLERY_KOLBA:-"$build/src/app/kolba"}
pages="$build/bench/gallery_pages"
cases=${GALLERY_CASES:-"tiny:500 tiny:2000 a4:100 a4:500"}
runs=${GALLERY_RUNS:-3}
load=${GALLERY_LOAD:-4}
cores=$(nproc)
if [ ! -x "$kolba" ] || [ ! -x "$pages" ]; then echo "peer-gallery: kolba or gallery_pages not built, skipped"; exit 0; fi
if ! command -v python3 >/dev/null; then echo "peer-gallery: python3 missing, skipped"; exit 0; fi
vips=$(command -v vipsthumbnail || true)
if [ -z "$vips" ]; then echo "peer-gallery: vipsthumbnail missing, skipped"; exit 0; fi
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

  # Puts n pages of kind into indocs as the printer names them (links, made by one
  # process), nothing else in the working folders.
  fill() {
    rm -rf "$XDG_DATA_HOME/Kolba"
    mkdir -p "$indocs"
    python3 -c 'import os, sys
src, dst, n, d = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for i in range(1, n + 1):
    os.link(f"{src}/page{(i - 1) % d + 1}.png", f"{dst}/image{i}.png")' "$src/$1" "$indocs" "$2" "$distinct"
  }
  # Execs kolba as the backend does; prints the milliseconds from exec to the n-th thumbnail.
  ours() {
    fill "$1" "$2"
    timeout 900 python3 -c 'import os, sys, time
os.environ["KOLBA_EXIT_AFTER_THUMBNAILS"] = sys.argv[1] + " " + str(time.time_ns())
os.execv(sys.argv[2], sys.argv[2:])' "$2" "$kolba" 1 "$XDG_CONFIG_HOME/Kolba/" 2 "$XDG_DATA_HOME/Kolba/" \
      2>/dev/null | awk '$1 == "last-thumbnail-ms" { print $2 }'
  }
  # vipsthumbnail on the same files: one process per core, each given its share.
  peer() {
    local n=$2 t0 t1
    fill "$1" "$n"
    rm -rf "$work/out"/*
    t0=$(date +%s%N)
    (cd "$indocs" && ls | xargs -P "$cores" -n $(( (n + cores - 1) / cores )) "$vips" -s 200 -o "$work/out/%s.png")
    t1=$(date +%s%N)
    echo "$(( (t1 - t0) / 1000000 ))"
  }
  median() { sort -n | awk 'NF { a[++n] = $1 } END { if (n) print a[int((n + 1) / 2)]; else print 0 }'; }

  # A first start writes the settings of a returning user.
  fill tiny 0
  KOLBA_EXIT_AFTER_FIRST_FRAME=1 timeout 120 "$kolba" 1 "$XDG_CONFIG_HOME/Kolba/" 2 "$XDG_DATA_HOME/Kolba/" \
    >/dev/null 2>&1 || true
  failed=0
  for c in $cases; do
    kind=${c%%:*} n=${c##*:} k="" p=""
    for ((r = 0; r < runs; r++)); do
      k+="$(ours "$kind" "$n")"$'\n'
      p+="$(peer "$kind" "$n")"$'\n'
    done
    km=$(median <<<"$k") pm=$(median <<<"$p")
    if [ "${km%.*}" -le 0 ]; then
      echo "peer-gallery: $platform $kind $n pages: kolba reported no time"
      failed=1
      continue
    fi
    awk -v pl="$platform" -v kind="$kind" -v n="$n" -v k="$km" -v p="$pm" -v c="$cores" -v r="$runs" 'BEGIN {
      printf "peer-gallery: %-9s %-4s %5d pages: kolba %8.1f ms | vipsthumbnail x%d %8.1f ms | ratio %.2f (median of %d)\n",
        pl, kind, n, k, c, p, (p > 0 ? k / p : 0), r }'
  done
  exit "$failed"
fi

PEER_GALLERY_PAGES=$(mktemp -d)
export PEER_GALLERY_PAGES
stress=""
cleanup() {
  [ -n "$stress" ] && kill "$stress" 2>/dev/null && wait "$stress" 2>/dev/null
  rm -rf "$PEER_GALLERY_PAGES"
}
trap cleanup EXIT
mkdir -p "$PEER_GALLERY_PAGES/a4" "$PEER_GALLERY_PAGES/tiny"
"$pages" "$PEER_GALLERY_PAGES/a4" "$distinct" 2>/dev/null
"$pages" "$PEER_GALLERY_PAGES/tiny" "$distinct" tiny 2>/dev/null
if [ "$load" -gt 0 ]; then
  if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$load" --quiet >/dev/null 2>&1 &
    stress=$!
    sleep 2
  else
    echo "peer-gallery: stress-ng missing, no load of its own"
    load=0
  fi
fi
echo "peer-gallery: exec to the last thumbnail against vipsthumbnail on $cores cores; stress-ng --cpu $load beside, load $(cut -d' ' -f1 /proc/loadavg)"
status=0
for platform in ${GALLERY_PLATFORMS:-offscreen xcb}; do
  if [ "$platform" = xcb ]; then
    if ! command -v Xvfb >/dev/null; then echo "peer-gallery: Xvfb missing, xcb skipped"; continue; fi
    # An X server of its own: Xvfb picks a free display and names it.
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
    xvfb=$!
    read -r display <"$fifo"
    rm -f "$fifo"
    DISPLAY=":$display" PEER_GALLERY_INNER=xcb bash "$0" "$build" || status=1
    kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  else
    PEER_GALLERY_INNER=$platform bash "$0" "$build" || status=1
  fi
done
echo "peer-gallery: load at the end $(cut -d' ' -f1 /proc/loadavg)"
exit "$status"
