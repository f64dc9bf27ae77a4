#!/usr/bin/env bash
# Peer comparison of the PDF step: Kolba's kolba_pdfstep against img2pdf on the
# same 20 assembled A4 pages at 200 dpi (1654 x 2339, photo-like), in the same
# run, ours and the peer's in turns. Wall time (median of PEER_RUNS >= 3 rounds)
# and peak memory of each process.
#  jpeg75:  JPEG pages at quality 75 -> PDF at quality 75 (both place the JPEG data)
#  png->75: 24-bit PNG pages -> PDF at quality 75; the peer is ImageMagick's
#           convert to JPEG 75 followed by img2pdf
#  png:     24-bit PNG pages -> lossless PDF (Flate) against img2pdf on the PNGs
set -euo pipefail
build=${1:?usage: bench/peer-pdfstep.sh BUILD_DIR}
step="$build/bench/kolba_pdfstep"
runs=${PEER_RUNS:-3}
pages=${PEER_PAGES:-20}
if [ ! -x "$step" ]; then echo "peer-pdfstep: $step not built, skipped"; exit 0; fi
for t in img2pdf convert /usr/bin/time; do
  if ! command -v "$t" >/dev/null; then echo "peer-pdfstep: $t missing, skipped"; exit 0; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/jpg" "$work/png"
convert -limit memory 1GiB -size 1654x2339 -seed 7 plasma:fractal -depth 8 -type TrueColor \
  -units PixelsPerInch -density 200 "PNG24:$work/page.png"
convert "$work/page.png" -quality 75 "$work/page.jpg"
for n in $(seq "$pages"); do
  cp "$work/page.png" "$work/png/Assembly_$n.png"
  cp "$work/page.jpg" "$work/jpg/Assembly_$n.jpg"
done
list() { for n in $(seq "$pages"); do printf '%s\n' "$1/Assembly_$n.$2"; done; }

# One run of "$@": "ms peak_kb".
once() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%d %d\n", $1 * 1000, $2 }' "$work/time"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# The peer's PNG pages become JPEG 75 as a user's batch does it: one convert per
# page, as many at once as there are cores.
peer_png75() {
  mkdir -p "$work/j75"
  seq "$pages" | xargs -P "$(nproc)" -I{} convert "$work/png/Assembly_{}.png" -quality 75 "$work/j75/{}.jpg"
  img2pdf -o "$work/peer.pdf" $(for n in $(seq "$pages"); do printf '%s ' "$work/j75/$n.jpg"; done)
}
export -f peer_png75
export work pages

# One case: ours ("$ours", a command line) and the peer's ("$@") in turns, PEER_RUNS
# rounds; prints the medians and the ratio.
pair() {
  local name=$1 ours=$2; shift 2
  local ot=() pt=() om=0 pm=0 t m
  for _ in $(seq "$runs"); do
    read -r t m < <(once $ours); ot+=("$t"); om=$((m > om ? m : om))
    read -r t m < <(once "$@"); pt+=("$t"); pm=$((m > pm ? m : pm))
  done
  local o p
  o=$(printf '%s\n' "${ot[@]}" | median); p=$(printf '%s\n' "${pt[@]}" | median)
  awk -v n="$name" -v ot="$o" -v om="$((om / 1024))" -v pt="$p" -v pm="$((pm / 1024))" 'BEGIN {
    printf "peer-pdfstep: %-8s kolba %6d ms %4d MB | peer %6d ms %4d MB | time ratio %.2f\n", n, ot, om, pt, pm, (pt ? ot / pt : 0) }'
}

[ "$runs" -lt 3 ] && runs=3
echo "peer-pdfstep: $pages pages 1654x2339 at 200 dpi, ours and the peer's interleaved, median of $runs rounds, peak resident memory, load $(cut -d' ' -f1 /proc/loadavg)"
pair jpeg75 "$step $work/jpg $work/ours 2" img2pdf -o "$work/peer.pdf" $(list "$work/jpg" jpg)
pair 'png->75' "$step $work/png $work/ours 2" bash -c peer_png75
pair png "$step $work/png $work/ours 0" img2pdf -o "$work/peer.pdf" $(list "$work/png" png)
