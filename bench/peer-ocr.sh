#!/usr/bin/env bash
# Peer comparison of page recognition: Kolba's OCR component (bench_ocr) against
# the tesseract command line on the same 300 dpi A4 grey TIFF page with the
# same language (eng), in the same run. Prints milliseconds per page for both,
# the ratio, and whether both read the same words.
set -euo pipefail
build=${1:?usage: bench/peer-ocr.sh BUILD_DIR}
bench="$build/bench/bench_ocr"
runs=${PEER_RUNS:-3}
if [ ! -x "$bench" ]; then echo "peer-ocr: $bench not built, skipped"; exit 0; fi
if ! command -v tesseract >/dev/null; then echo "peer-ocr: tesseract command line missing, skipped"; exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.tiff"
"$bench" --write-page "$page"
data="$build/src/app/tessdata"

ms_now() { date +%s%N; }
# The command line, one process per page. OMP_DYNAMIC gives it the engine
# threading the component uses. Its own default (fixed OpenMP teams) can take
# minutes on a busy machine: measured only with PEER_OCR_CLI_DEFAULT=1.
run_cli() {
  local t0 t1
  t0=$(ms_now)
  for _ in $(seq "$runs"); do
    env "$@" tesseract --tessdata-dir "$data" "$page" - -l eng >/dev/null 2>&1
  done
  t1=$(ms_now)
  echo $(( (t1 - t0) / 1000000 / runs ))
}

kolba=$(KOLBA_BENCH_PAGE="$page" "$bench" --benchmark_filter='BM_OcrPage' --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"?BM_OcrPage/ { printf "%.0f", $3 }')
cli=$(run_cli OMP_DYNAMIC=true)
cli_default=
[ "${PEER_OCR_CLI_DEFAULT:-0}" = 1 ] && cli_default=$(run_cli OMP_DYNAMIC=false)

words() { tr -cs '[:alnum:]' '\n' | grep -v '^$'; }
"$bench" --recognize "$page" | words > "$work/kolba.txt"
OMP_DYNAMIC=true tesseract --tessdata-dir "$data" "$page" - -l eng 2>/dev/null | words > "$work/cli.txt"
same=no
cmp -s "$work/kolba.txt" "$work/cli.txt" && same=yes

echo "peer-ocr: 2480x3508 8-bit grey TIFF page at 300 dpi, 40 text lines, language eng, load $(cat /proc/loadavg)"
echo "peer-ocr: kolba TOcr (in-process)          ${kolba} ms per page"
echo "peer-ocr: tesseract command line           ${cli} ms per page (OMP_DYNAMIC=true, as TOcr)"
[ -n "$cli_default" ] && echo "peer-ocr: tesseract command line           ${cli_default} ms per page (its default threading)"
awk -v k="$kolba" -v c="$cli" 'BEGIN { if (c > 0) printf "peer-ocr: ratio kolba / command line       %.2f\n", k / c }'
echo "peer-ocr: same words ($(wc -l < "$work/kolba.txt") words): $same"

# Recognition of 8 pages on all cores: the assembly's recognition run (the pages
# prepared as 200 dpi grey TIFF pages on the page workers, each recognized by
# its worker's engine) against the tesseract command line on those same 200 dpi
# pixels, one process a page with one engine thread each, as many at once as
# there are cores (xargs -P). The two take turns PEER_OCR_ROUNDS times (>= 3);
# the median of the ratios is the result. Ours is timed as its whole process.
assembly="$build/bench/bench_assembly"
pages=8
if [ -x "$assembly" ]; then
  rounds=${PEER_OCR_ROUNDS:-3}
  [ "$rounds" -lt 3 ] && rounds=3
  # The pixels the run recognizes: one page prepared as the run prepares it, kept.
  kept=$(KOLBA_BENCH_KEEP=1 KOLBA_BENCH_PAGE="$page" "$assembly" --recognize --prepare-only --pages 1 2>/dev/null |
    sed -n 's/^bench_assembly: pages in \(.*\)\/asm$/\1/p')
  [ -f "$kept/asm/Assembly_1.tiff" ] || { echo "peer-ocr: the run's 200 dpi page was not written"; exit 1; }
  page200="$work/page200.tiff"
  cp "$kept/asm/Assembly_1.tiff" "$page200"
  rm -rf "$kept"
  OMP_THREAD_LIMIT=1 tesseract --tessdata-dir "$data" "$page200" - -l eng 2>/dev/null | words > "$work/cli200.txt"
  export data page200
  echo "peer-ocr: the run's page: $(vipsheader "$page200" 2>/dev/null || echo "$page200"); load before: $(cat /proc/loadavg)"
  ratios=()
  for round in $(seq "$rounds"); do
    t0=$(ms_now)
    KOLBA_BENCH_PAGE="$page" "$assembly" --recognize --pages "$pages" --text "$work/run.txt" >"$work/run.log" 2>&1
    t1=$(ms_now)
    # The run itself, without the program's start: what a user waits for after Recognize.
    inner_ms=$(grep -o "$pages pages in [0-9]* ms" "$work/run.log" | awk '{ print $4 }')
    seq "$pages" | xargs -P "$(nproc)" -I{} sh -c \
      'OMP_THREAD_LIMIT=1 tesseract --tessdata-dir "$data" "$page200" - -l eng >/dev/null 2>&1'
    t2=$(ms_now)
    run_ms=$(( (t1 - t0) / 1000000 ))
    cli8_ms=$(( (t2 - t1) / 1000000 ))
    ratio=$(awk -v k="$run_ms" -v c="$cli8_ms" 'BEGIN { printf "%.2f", (c > 0 ? k / c : 0) }')
    ratios+=("$ratio")
    inner_ratio=$(awk -v k="${inner_ms:-0}" -v c="$cli8_ms" 'BEGIN { printf "%.2f", (c > 0 ? k / c : 0) }')
    echo "peer-ocr: round $round: kolba run of $pages pages ${run_ms} ms (the run alone ${inner_ms:-?} ms, ratio $inner_ratio), tesseract on the same 200 dpi pages ($(nproc) at once) ${cli8_ms} ms, ratio $ratio, load $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  words < "$work/run.txt" > "$work/run-words.txt"
  # The run reads every page alike: its text is the page's text eight times.
  one=$(( $(wc -l < "$work/run-words.txt") / pages ))
  head -n "$one" "$work/run-words.txt" > "$work/run-one.txt"
  same8=no
  cmp -s "$work/run-one.txt" "$work/cli200.txt" && same8=yes
  echo "peer-ocr: ratio kolba run / tesseract on the same pixels, median of $rounds: $median ($(nproc) cores, load after: $(cat /proc/loadavg))"
  echo "peer-ocr: run's words of a page ($one) the same as the command line's on the same 200 dpi page: $same8"
else
  echo "peer-ocr: $assembly not built, the $pages-page comparison skipped"
fi
