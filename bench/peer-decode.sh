#!/usr/bin/env bash
# The opening's page decoders against vipsthumbnail on every core, with a CPU load of
# its own beside them (stress-ng, DECODE_LOAD workers, default 4), as on a busy machine.
#   bench/peer-decode.sh BUILD_DIR [N (500)] [ROUNDS (3)]; then DECODE_BIG-square pages
#   (20000: a grey PNG, a grey LZW TIFF, an RGB Deflate TIFF), each against one
#   vipsthumbnail, time and peak memory.
set -euo pipefail
build=${1:?usage: bench/peer-decode.sh BUILD_DIR [N] [ROUNDS]}
bench="$build/bench/bench_decode"
if [ ! -x "$bench" ]; then echo "peer-decode: bench_decode not built, skipped"; exit 0; fi
load=${DECODE_LOAD:-4}
stress=""
if [ "$load" -gt 0 ] && command -v stress-ng >/dev/null; then
  stress-ng --cpu "$load" --timeout 3600 --quiet &
  stress=$!
  trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT
fi
echo "peer-decode: load beside: ${stress:+stress-ng --cpu $load, }loadavg $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "${2:-500}" "${3:-3}"
"$bench" --big "${DECODE_BIG:-20000}" "${3:-3}"
echo "peer-decode: loadavg after $(cut -d' ' -f1-3 /proc/loadavg)"
