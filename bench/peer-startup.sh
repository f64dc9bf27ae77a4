#!/usr/bin/env bash
# Peer comparison of start-up: milliseconds from exec to the first painted frame of
# kolba's main window against an empty Qt main window of the same size (startup_peer),
# interleaved in the same run, median of PEER_RUNS rounds each (default 11), on the
# offscreen platform and, when Xvfb is there, on xcb under an Xvfb of its own (what a user sees).
# Each program is exec'ed by a launcher that hands it the exec time through
# KOLBA_EXIT_AFTER_FIRST_FRAME; the program prints the time to its first frame and ends.
# kolba starts as a returning user does: one untimed run first creates its settings.
# PEER_STARTUP_BASE=<another kolba> also measures that build in the same rounds (before/after).
set -euo pipefail
build=${1:?usage: bench/peer-startup.sh BUILD_DIR}
build=$(cd "$build" && pwd)
kolba="$build/src/app/kolba"
peer="$build/bench/startup_peer"
runs=${PEER_RUNS:-11}
[ "$runs" -lt 3 ] && runs=3
if [ ! -x "$kolba" ] || [ ! -x "$peer" ]; then echo "peer-startup: kolba or startup_peer not built, skipped"; exit 0; fi
if ! command -v python3 >/dev/null; then echo "peer-startup: python3 missing, skipped"; exit 0; fi

# Inside Xvfb: the measuring loop for one platform.
if [ "${PEER_STARTUP_INNER:-}" != "" ]; then
  platform=$PEER_STARTUP_INNER
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime" "$work/base"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM="$platform"
  [ -f "$build/registry.ini" ] && export KOLBA_REGISTRY="$build/registry.ini"
  # Execs "$@" with the exec time in the environment; prints the program's milliseconds.
  launch() {
    timeout 60 python3 -c 'import os, sys, time
os.environ["KOLBA_EXIT_AFTER_FIRST_FRAME"] = str(time.time_ns())
os.execv(sys.argv[1], sys.argv[1:])' "$@" 2>/dev/null | awk '/^first-frame-ms/ { print $2 }'
  }
  median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)]; else print 0 }'; }
  base=${PEER_STARTUP_BASE:-}
  # The other build keeps settings and caches of its own: the tool pictures kept for the
  # next start belong to one program file, and two builds would keep replacing them.
  launch_base() { HOME="$work/base" XDG_CONFIG_HOME="$work/base/config" XDG_DATA_HOME="$work/base/data" \
    XDG_CACHE_HOME="$work/base/cache" launch "$base"; }
  launch "$kolba" >/dev/null; launch "$peer" >/dev/null   # settings, page cache
  [ -n "$base" ] && launch_base >/dev/null
  : >"$work/k"; : >"$work/p"; : >"$work/b"
  for _ in $(seq "$runs"); do
    launch "$kolba" >>"$work/k"
    launch "$peer" >>"$work/p"
    [ -n "$base" ] && launch_base >>"$work/b"
  done
  k=$(median <"$work/k"); p=$(median <"$work/p")
  kmin=$(sort -n "$work/k" | head -n1); kmax=$(sort -n "$work/k" | tail -n1)
  pmin=$(sort -n "$work/p" | head -n1); pmax=$(sort -n "$work/p" | tail -n1)
  awk -v pl="$platform" -v k="$k" -v p="$p" -v n="$runs" -v r1="$kmin-$kmax" -v r2="$pmin-$pmax" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "peer-startup: %-9s kolba %6.1f ms (%s) | empty QMainWindow %6.1f ms (%s) | ratio %.2f (median of %d, in turns, load %s)\n",
      pl, k, r1, p, r2, (p > 0 ? k / p : 0), n, load }'
  if [ -n "$base" ]; then
    b=$(median <"$work/b")
    awk -v pl="$platform" -v b="$b" -v p="$p" 'BEGIN {
      printf "peer-startup: %-9s base  %6.1f ms | ratio %.2f\n", pl, b, (p > 0 ? b / p : 0) }'
  fi
  exit 0
fi

echo "peer-startup: exec to the first painted frame of the main window, load $(cat /proc/loadavg)"
PEER_STARTUP_INNER=offscreen bash "$0" "$build"
# A display of this run's own: Xvfb picks a free number and names it (-displayfd),
# so no display of another session is taken.
if command -v Xvfb >/dev/null; then
  xdir=$(mktemp -d)
  mkfifo "$xdir/fd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$xdir/fd" >/dev/null 2>&1 &
  xpid=$!
  trap 'kill "$xpid" 2>/dev/null; rm -rf "$xdir"' EXIT
  read -r display <"$xdir/fd"
  DISPLAY=":$display" PEER_STARTUP_INNER=xcb bash "$0" "$build"
else
  echo "peer-startup: Xvfb missing, xcb skipped"
fi
