#!/usr/bin/env bash
# Batch work on every core, in the same run, interleaved (median of PEER_RUNS):
#  assembly:  bench_assembly's 20 A4 pages to 200 dpi PNG against libvips's chain,
#             one process per page, $(nproc) at once (xargs -P), each with
#             PEER_VIPS_THREADS threads (default 1, as a batch runs it)
#  recognize: bench_assembly --recognize --pages 8 against the tesseract command
#             line, one process per page, $(nproc) at once, OMP_THREAD_LIMIT=1
# Prints both times, the ratio and the machine's load.
set -euo pipefail
build=${1:?usage: bench/peer-batch.sh BUILD_DIR}
bench="$build/bench/bench_assembly"
chain="$build/bench/bench_editchain"
ocr="$build/bench/bench_ocr"
runs=${PEER_RUNS:-3}
ocrpages=${PEER_OCR_PAGES:-8}
if [ ! -x "$bench" ]; then echo "peer-batch: $bench not built, skipped"; exit 0; fi
for t in convert xargs; do
  if ! command -v "$t" >/dev/null; then echo "peer-batch: $t missing, skipped"; exit 0; fi
done
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.png"
convert -limit memory 1GiB -size 2480x3508 -seed 7 plasma:fractal -depth 8 -type TrueColor \
  -units PixelsPerInch -density 300 "PNG24:$page"

ms_now() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ours() { "$@" | sed -n 's/.* pages in \([0-9]*\) ms.*/\1/p'; }

vips_pages() {
  mkdir -p "$work/vips"
  local t0
  t0=$(ms_now)
  for i in $(seq 0 19); do echo "$i"; done |
    VIPS_CONCURRENCY=${PEER_VIPS_THREADS:-1} xargs -P "$cores" -I{} sh -c 'exec "$0" --vips-page "$1" "$2/vips/out_$3.png" $(( $3 % 2 ))' \
      "$chain" "$page" "$work" {}
  echo $(( $(ms_now) - t0 ))
}
tess_pages() {
  local t0
  t0=$(ms_now)
  for i in $(seq "$ocrpages"); do echo "$i"; done |
    OMP_THREAD_LIMIT=1 xargs -P "$cores" -I{} sh -c \
      'exec tesseract --tessdata-dir "$0" "$1" "$2/tess_$3" -l eng >/dev/null 2>&1' "$data" "$text" "$work" {}
  echo $(( $(ms_now) - t0 ))
}

echo "peer-batch: $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg), median of $runs interleaved runs"
if [ -x "$chain" ] && "$chain" --vips-page "$page" "$work/probe.png" 0 2>/dev/null; then
  k=(); v=()
  for _ in $(seq "$runs"); do
    k+=("$(KOLBA_BENCH_PAGE="$page" ours "$bench")")
    v+=("$(vips_pages)")
  done
  km=$(printf '%s\n' "${k[@]}" | median); vm=$(printf '%s\n' "${v[@]}" | median)
  echo "peer-batch: assembly 20 pages  kolba ${km} ms (${k[*]}) | libvips xargs -P $cores ${vm} ms (${v[*]})" \
       "| ratio $(awk -v a="$km" -v b="$vm" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
else
  echo "peer-batch: assembly: $chain without libvips, skipped"
fi

if [ -x "$ocr" ] && command -v tesseract >/dev/null; then
  text="$work/text.tiff"
  "$ocr" --write-page "$text"
  data="$build/src/app/tessdata"
  k=(); v=()
  for _ in $(seq "$runs"); do
    k+=("$(KOLBA_BENCH_PAGE="$text" ours "$bench" --recognize --pages "$ocrpages")")
    v+=("$(tess_pages)")
  done
  km=$(printf '%s\n' "${k[@]}" | median); vm=$(printf '%s\n' "${v[@]}" | median)
  echo "peer-batch: recognize $ocrpages pages kolba ${km} ms (${k[*]}) | tesseract xargs -P $cores ${vm} ms (${v[*]})" \
       "| ratio $(awk -v a="$km" -v b="$vm" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
else
  echo "peer-batch: recognize: bench_ocr or tesseract missing, skipped"
fi
echo "peer-batch: load after $(cut -d' ' -f1-3 /proc/loadavg)"
