#!/usr/bin/env bash
# Memory after Clear: 300 printed A4 pages (300 dpi grey PNG) opened into the
# gallery and cleared, twice, in one process per round (bench_clearmemory);
# median of PEER_RUNS (>= 3) rounds. Prints one figure per line: what Clear
# keeps above the empty start (to be at most 30 MB), and the time of the opening
# after a Clear against the first one (the allocator's set-up after Clear must
# not slow the next opening).
set -euo pipefail
build=${1:?usage: bench/peer-clearmemory.sh BUILD_DIR}
bench="$build/bench/bench_clearmemory"
runs=${PEER_RUNS:-3}
[ "$runs" -lt 3 ] && runs=3
pages=${PEER_PAGES:-300}
if [ ! -x "$bench" ]; then echo "peer-clearmemory: $bench not built, skipped"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kept=(); ratio=(); full=()
for _ in $(seq "$runs"); do
  read -r empty f cleared first second < <(QT_QPA_PLATFORM=offscreen "$bench" "$work/pages" "$pages" 2>/dev/null)
  kept+=("$(awk -v e="$empty" -v c="$cleared" 'BEGIN { printf "%.1f", c - e }')")
  ratio+=("$(awk -v a="$first" -v b="$second" 'BEGIN { printf "%.3f", (a ? b / a : 0) }')")
  full+=("$f")
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "peer-clearmemory: $pages printed A4 pages, median of $runs rounds, load $(cut -d' ' -f1 /proc/loadavg)"
echo "peer-clearmemory: kept by Clear above the empty start $(printf '%s\n' "${kept[@]}" | median) MB (full gallery $(printf '%s\n' "${full[@]}" | median) MB)"
echo "peer-clearmemory: opening after Clear / first opening $(printf '%s\n' "${ratio[@]}" | median)"
