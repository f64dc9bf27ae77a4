#!/usr/bin/env bash
# Peer comparison of the PDF step: Kolba's kolba_pdfstep against img2pdf on the
# same 20 assembled A4 pages at 200 dpi (1654 x 2339, photo-like), in the same
# run. Wall time (median of PEER_RUNS) and peak memory of each process.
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

# Runs "$@" PEER_RUNS times; prints "median_ms max_rss_mb".
measure() {
  local times=() rss=0 line
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
    line=$(tail -n1 "$work/time")
    times+=("$(awk '{ printf "%d", $1 * 1000 }' <<<"$line")")
    rss=$(awk -v a="$rss" '{ print ($2 > a ? $2 : a) }' <<<"$line")
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  echo "$median $((rss / 1024))"
}
peer_png75() {
  mkdir -p "$work/j75"
  for n in $(seq "$pages"); do convert "$work/png/Assembly_$n.png" -quality 75 "$work/j75/$n.jpg"; done
  img2pdf -o "$work/peer.pdf" $(for n in $(seq "$pages"); do printf '%s ' "$work/j75/$n.jpg"; done)
}
export -f peer_png75
export work pages

report() {
  local name=$1 ours=$2 peer=$3
  read -r ot om <<<"$ours"
  read -r pt pm <<<"$peer"
  awk -v n="$name" -v ot="$ot" -v om="$om" -v pt="$pt" -v pm="$pm" 'BEGIN {
    printf "peer-pdfstep: %-8s kolba %6d ms %4d MB | peer %6d ms %4d MB | time ratio %.2f\n", n, ot, om, pt, pm, (pt ? ot / pt : 0) }'
}

echo "peer-pdfstep: $pages pages 1654x2339 at 200 dpi, median of $runs runs, peak resident memory"
report jpeg75 "$(measure "$step" "$work/jpg" "$work/ours" 2)" \
              "$(measure img2pdf -o "$work/peer.pdf" $(list "$work/jpg" jpg))"
report 'png->75' "$(measure "$step" "$work/png" "$work/ours" 2)" \
                 "$(measure bash -c peer_png75)"
report png "$(measure "$step" "$work/png" "$work/ours" 0)" \
           "$(measure img2pdf -o "$work/peer.pdf" $(list "$work/png" png))"
