#!/usr/bin/env bash
# Memory after Clear in the program a user runs: kolba under Xvfb with openbox, first
# started empty (its resident memory is the empty start), then started with PEER_PAGES
# (default 300) printed A4 pages (300 dpi grey PNG) waiting in indocs; once all are in
# the gallery, the tool bar's Clear is clicked and its question answered Yes; the
# resident memory once the working folders are empty is what Clear keeps. Median of
# PEER_RUNS (>= 3) rounds; the goal is at most 30 MB above the empty start. The
# machine may be shared: the load is printed beside the figures.
#   KOLBA: another kolba binary (default BUILD_DIR/src/app/kolba).
set -euo pipefail
build=${1:?usage: bench/peer-clearmemory.sh BUILD_DIR}
build=$(cd "$build" && pwd)
kolba=${KOLBA:-"$build/src/app/kolba"}
runs=${PEER_RUNS:-3}
[ "$runs" -lt 3 ] && runs=3
pages=${PEER_PAGES:-300}
if [ ! -x "$kolba" ]; then echo "peer-clearmemory: kolba not built, skipped"; exit 0; fi
for tool in xvfb-run xdotool openbox python3; do
  command -v "$tool" >/dev/null || { echo "peer-clearmemory: $tool missing, skipped"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -f "$build/registry.ini" ] && export KOLBA_REGISTRY="$build/registry.ini"

# The printed page: rows of "text" on paper.
python3 - "$work/page.png" <<'PY'
import struct, sys, zlib
w, h = 2480, 3508
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
raw = bytearray()
for y in range(h):
    raw.append(0)
    if 300 < y < h - 300 and (y // 30) % 2 == 0:
        raw += bytes(30 if ((x * 7 + y) // 23) % 3 == 0 else 250 for x in range(w))
    else:
        raw += bytes([250]) * w
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)))
    f.write(chunk(b"pHYs", struct.pack(">IIB", 11811, 11811, 1)))
    f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
    f.write(chunk(b"IEND", b""))
PY

cat > "$work/round.sh" <<'EOF2'
#!/usr/bin/env bash
# One round in its own X server: prints "EMPTY_KB FULL_KB CLEARED_KB", or "0 0 0".
set -u
kolba=$1 work=$2 pages=$3
home="$work/home"
rm -rf "$home"; mkdir -p "$home/runtime"; chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime"
data="$XDG_DATA_HOME/Kolba"
mkdir -p "$data/indocs"
openbox >/dev/null 2>&1 &
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
until_true() { local t=$(( $1 * 10 )); while [ $t -gt 0 ]; do eval "$2" && return 0; sleep 0.1; t=$((t - 1)); done; return 1; }
"$kolba" 1 "$XDG_CONFIG_HOME/Kolba/" 2 "$data/" >/dev/null 2>&1 &
k=$!
until_true 60 '[ -d "$data/scandocs" ] && xdotool search --name "^Kolba$" >/dev/null 2>&1' || { echo 0 0 0; kill $k; exit 0; }
sleep 3
empty=$(rss $k)
kill -TERM $k; wait $k
for i in $(seq 1 "$pages"); do ln "$work/page.png" "$data/indocs/image$i.png" 2>/dev/null || cp "$work/page.png" "$data/indocs/image$i.png"; done
"$kolba" 1 "$XDG_CONFIG_HOME/Kolba/" 2 "$data/" >/dev/null 2>&1 &
k=$!
until_true 300 '[ -z "$(ls "$data/indocs")" ] && [ "$(ls "$data/scandocs" | wc -l)" -ge "$pages" ]' || { echo 0 0 0; kill $k; exit 0; }
sleep 3
full=$(rss $k)
# Clear, the first button of the tool bar where the window manager places the window; then Yes.
xdotool mousemove 117 160 click 1
sleep 2
xdotool key Return
until_true 60 '[ -z "$(ls "$data/scandocs")" ]' || { echo 0 0 0; kill $k; exit 0; }
sleep 3
cleared=$(rss $k)
kill -TERM $k; wait $k
echo "$empty $full $cleared"
EOF2
chmod +x "$work/round.sh"

kept=(); full=(); empty=(); loads=""
for _ in $(seq "$runs"); do
  loads+="$(cut -d' ' -f1 /proc/loadavg) "
  read -r e f c < <(xvfb-run -a -s "-screen 0 1280x900x24" "$work/round.sh" "$kolba" "$work" "$pages" 2>/dev/null | tail -1)
  if [ "${c:-0}" -le 0 ]; then echo "peer-clearmemory: a round failed (the gallery or its Clear was not reached)"; exit 1; fi
  kept+=("$(awk -v e="$e" -v c="$c" 'BEGIN { printf "%.1f", (c - e) / 1024 }')")
  full+=("$(awk -v f="$f" 'BEGIN { printf "%.1f", f / 1024 }')")
  empty+=("$(awk -v e="$e" 'BEGIN { printf "%.1f", e / 1024 }')")
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "peer-clearmemory: $pages printed A4 pages in kolba under Xvfb, Clear -> Yes, median of $runs rounds (load $loads)"
echo "peer-clearmemory: kept by Clear above the empty start $(printf '%s\n' "${kept[@]}" | median) MB (empty start $(printf '%s\n' "${empty[@]}" | median) MB, full gallery $(printf '%s\n' "${full[@]}" | median) MB; at most 30 is the goal)"
