#!/usr/bin/env bash
# Huge pages opened and shown: kolba started as the printer's backend starts it with
# one page waiting in indocs, ended once the viewer has painted the page's pixels
# (its thumbnail is in the gallery by then: the process's time is the time to the
# page shown), its peak resident memory and time; against vipsthumbnail -s 200
# (every core) on the same file. Grey: SIDE x SIDE 8-bit pages, rows of "text" on paper at 96 dpi and soft
# stripes at 300 dpi (deflated less well). Colour: 24-bit RGB pages of three soft
# stripe patterns, 12000 x 12000 and 20000 x 20000 at 300 dpi and an A4 page at
# 1200 dpi (9921 x 14031). Each page as a PNG and an LZW TIFF. Rounds interleave ours and
# the peer's; prints the ratios of the medians of VIEWER_RUNS rounds (default 3) and
# the load. The machine may be shared: the load is printed beside the figures.
#   VIEWER_SIDE (default 20000), VIEWER_PAGES: which pages (default all: "grey colour"),
#   VIEWER_KOLBA: another kolba binary (default BUILD_DIR/src/app/kolba).
set -euo pipefail
build=${1:?usage: bench/peer-viewer-big.sh BUILD_DIR}
build=$(cd "$build" && pwd)
kolba=${VIEWER_KOLBA:-"$build/src/app/kolba"}
side=${VIEWER_SIDE:-20000}
runs=${VIEWER_RUNS:-3}
kinds=${VIEWER_PAGES:-grey colour}
if [ ! -x "$kolba" ]; then echo "peer-viewer-big: kolba not built, skipped"; exit 0; fi
if ! command -v python3 >/dev/null; then echo "peer-viewer-big: python3 missing, skipped"; exit 0; fi
vips=$(command -v vipsthumbnail || true)
vipsbin=$(command -v vips || true)
if [ -z "$vips" ] || [ -z "$vipsbin" ] || [ ! -x /usr/bin/time ]; then
  echo "peer-viewer-big: vipsthumbnail, vips or /usr/bin/time missing, skipped"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime" "$work/out"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
[ -f "$build/registry.ini" ] && export KOLBA_REGISTRY="$build/registry.ini"
indocs="$XDG_DATA_HOME/Kolba/indocs"

pages=()
if [[ " $kinds " == *" grey "* ]]; then
# The pages: the text written row by row, the stripes by vips; grey, 8 bits, with their resolution.
python3 -c '
import struct, sys, zlib
path, side = sys.argv[1], int(sys.argv[2])
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
ink = b"\0" + bytes(30 if (x // 23) % 5 != 0 else 236 for x in range(side))
paper = b"\0" + bytes([236]) * side
c = zlib.compressobj(6)
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)))
    f.write(chunk(b"pHYs", struct.pack(">IIB", 3780, 3780, 1)))
    buf = b""
    for y in range(side):
        buf += c.compress(ink if (y // 40) % 3 == 0 else paper)
        if len(buf) > 1 << 16:
            f.write(chunk(b"IDAT", buf))
            buf = b""
    f.write(chunk(b"IDAT", buf + c.flush()))
    f.write(chunk(b"IEND", b""))
' "$work/text.png" "$side"
"$vipsbin" sines "$work/s.v" "$side" "$side" --hfreq 3 --vfreq 5
"$vipsbin" linear "$work/s.v" "$work/l.v" 100 128 --uchar
"$vipsbin" pngsave "$work/l.v" "$work/stripes.png" --compression 6
"$vipsbin" copy "$work/stripes.png" "$work/stripes-300.png" --xres 11.811 --yres 11.811
rm -f "$work/s.v" "$work/l.v" "$work/stripes.png"
"$vipsbin" tiffsave "$work/text.png" "$work/text.tif" --compression lzw
"$vipsbin" tiffsave "$work/stripes-300.png" "$work/stripes-300.tif" --compression lzw
pages+=("text.png:${side}x${side} grey" "text.tif:${side}x${side} grey"
        "stripes-300.png:${side}x${side} grey" "stripes-300.tif:${side}x${side} grey")
fi
# A colour page NAME W H DPI as NAME.png and NAME.tif.
colour() {
  local n=$1 w=$2 h=$3 res
  res=$(awk -v d="$4" 'BEGIN { printf "%.4f", d / 25.4 }')
  "$vipsbin" sines "$work/s1.v" "$w" "$h" --hfreq 3 --vfreq 5
  "$vipsbin" sines "$work/s2.v" "$w" "$h" --hfreq 7 --vfreq 2
  "$vipsbin" sines "$work/s3.v" "$w" "$h" --hfreq 1 --vfreq 9
  "$vipsbin" bandjoin "$work/s1.v $work/s2.v $work/s3.v" "$work/j.v"
  "$vipsbin" linear "$work/j.v" "$work/l.v" 100 128 --uchar
  "$vipsbin" copy "$work/l.v" "$work/c.v" --xres "$res" --yres "$res" --interpretation srgb
  "$vipsbin" pngsave "$work/c.v" "$work/$n.png" --compression 6
  "$vipsbin" tiffsave "$work/c.v" "$work/$n.tif" --compression lzw
  rm -f "$work"/s1.v "$work"/s2.v "$work"/s3.v "$work"/j.v "$work"/l.v "$work"/c.v
  pages+=("$n.png:${w}x${h} colour" "$n.tif:${w}x${h} colour")
}
if [[ " $kinds " == *" colour "* ]]; then
  colour colour-12000 12000 12000 300
  colour colour-20000 20000 20000 300
  colour a4-1200dpi 9921 14031 1200
fi

# A first start writes the settings of a returning user.
mkdir -p "$indocs"
KOLBA_EXIT_AFTER_FIRST_FRAME=1 timeout 120 "$kolba" 1 "$XDG_CONFIG_HOME/Kolba/" 2 "$XDG_DATA_HOME/Kolba/" \
  >/dev/null 2>&1 || true
# kolba opening the page into an empty gallery; prints its peak resident KB and
# seconds (0 0: failed).
ours() {
  rm -rf "$XDG_DATA_HOME/Kolba"
  mkdir -p "$indocs"
  ln "$1" "$indocs/image1.${1##*.}" 2>/dev/null || cp "$1" "$indocs/image1.${1##*.}"
  if KOLBA_EXIT_AFTER_PAGE_SHOWN="$(date +%s%N)" /usr/bin/time -f '%M %e' -o "$work/ours.txt" timeout 600 \
    "$kolba" 1 "$XDG_CONFIG_HOME/Kolba/" 2 "$XDG_DATA_HOME/Kolba/" >/dev/null 2>&1; then
    tail -1 "$work/ours.txt"
  else
    echo 0 0
  fi
}
peer() {
  if /usr/bin/time -f '%M %e' -o "$work/peer.txt" "$vips" -s 200 -o "$work/out/%s-thumb.jpg" "$1" >/dev/null 2>&1; then
    tail -1 "$work/peer.txt"
  else
    echo 0 0
  fi
}
median() { sort -n | awk 'NF { a[++n] = $1 } END { if (n) print a[int((n + 1) / 2)]; else print 0 }'; }
failed=0
for entry in "${pages[@]}"; do
  page=${entry%%:*} what=${entry#*:}
  km="" kt="" pm="" pt="" loads=""
  for ((r = 0; r < runs; r++)); do
    loads+="$(cut -d' ' -f1 /proc/loadavg) "
    read -r m t < <(ours "$work/$page"); km+="$m"$'\n'; kt+="$t"$'\n'
    read -r m t < <(peer "$work/$page"); pm+="$m"$'\n'; pt+="$t"$'\n'
  done
  kM=$(median <<<"$km") kT=$(median <<<"$kt") pM=$(median <<<"$pm") pT=$(median <<<"$pt")
  if [ "$kM" -le 0 ] || [ "$pM" -le 0 ]; then
    echo "peer-viewer-big: $page: a run failed"
    failed=1
    continue
  fi
  awk -v page="$page" -v what="$what" -v k="$kM" -v p="$pM" -v kt="$kT" -v pt="$pT" -v r="$runs" -v l="$loads" 'BEGIN {
    printf "peer-viewer-big: %-22s %-19s shown: kolba %7.1f MB %6.2f s | vipsthumbnail %7.1f MB %6.2f s | peak ratio %.2f, time ratio %.2f (median of %d; load %s)\n",
      page, what, k / 1024, kt, p / 1024, pt, k / p, (pt > 0 ? kt / pt : 0), r, l }'
done
exit "$failed"
