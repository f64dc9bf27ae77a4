#!/usr/bin/env bash
# Peer comparison of the virtual printer's whole chain: a 10-page A4 PDF (text
# and colour) through cupsfilter with Kolba's PPD (pdftopdf, gstoraster,
# rastertokolba) into the backend, which hosts libkolbaport.so and writes the page
# files, against Ghostscript's direct devices on the same PDF at 300 dpi
# (tiffg4 for TIFF G4, jpeg at quality 75 for JPEG). Also rastertokolba alone on
# CUPS raster at 300 and 600 dpi (scale 1), next to cat of the same raster.
# Also the floor of the filters: Ghostscript's 24-bit raster into a pipe, and pdftopdf.
# Wall time, median of PEER_RUNS, ours and the peer interleaved.
#   bench/peer-printchain.sh BUILD_DIR      (PEER_FILTER=<other rastertokolba> adds it)
set -euo pipefail
build=${1:?usage: bench/peer-printchain.sh BUILD_DIR}
runs=${PEER_RUNS:-5}
filter="$build/src/app/rastertokolba"
backend="$build/src/app/kolba_backend"
port="$build/src/printmon/libkolbaport.so"
ppd="$build/packaging/cups/kolba.ppd"
for f in "$filter" "$backend" "$port" "$ppd"; do
  if [ ! -e "$f" ]; then echo "peer-printchain: $f not built, skipped"; exit 0; fi
done
cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
for t in gs "$cupsfilter"; do
  if ! command -v "$t" >/dev/null; then echo "peer-printchain: $t missing, skipped"; exit 0; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

# 10 pages of text lines with a coloured block each.
{
  echo '%!PS'
  echo '<< /PageSize [595 842] >> setpagedevice'
  echo '/Times-Roman findfont 10 scalefont setfont'
  for p in $(seq 10); do
    echo "0.$((p % 9)) 0.3 0.7 setrgbcolor 72 $((500 - p * 20)) 200 90 rectfill 0 setgray"
    echo "800 -12 60 { 50 exch moveto (Page $p: the quick brown fox jumps over the lazy dog 0123456789 and so on, a line of text.) show } for"
    echo 'showpage'
  done
} > "$work/pages.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/pages.pdf" "$work/pages.ps"

# cupsfilter finds the filters in ServerBin: the system's plus ours.
mkdir -p "$work/serverbin/filter"
for f in /usr/lib/cups/filter/*; do ln -s "$f" "$work/serverbin/filter/"; done
ln -sf "$(readlink -f "$filter")" "$work/serverbin/filter/rastertokolba"
echo "ServerBin $work/serverbin" > "$work/cups-files.conf"

# The job's user: as root the backend would switch users, so run it as nobody.
job_user=${USER:-$(id -un)}
as_user=""
if [ "$(id -u)" = 0 ]; then
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups --"
  job_user=nobody
fi
home="$work/home"
mkdir -p "$home/config/Kolba/INI" "$home/data/Kolba/indocs" "$work/gs"
indocs="$home/data/Kolba/indocs/"
cat > "$home/registry.ini" <<INI
[SOFTWARE\\Kolba]
ext_app=none
path=$indocs
path_ini=$home/config/Kolba/INI/printopt.ini
[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]
path=$indocs
format=tif
INI
options() {
  printf '[kolbaoption]\r\next_app=none\r\nformat=%s\r\nformat_ext=%s\r\nimage_name=image\r\nmultipage_tiff=false\r\none_file=false\r\noriginal_name=false\r\npath=%s\r\nq_jpg=75\r\nShowProgress=true\r\n' \
    "$1" "$2" "$indocs" > "$home/config/Kolba/INI/printopt.ini"
}
if [ "$(id -u)" = 0 ]; then chown -R 65534:65534 "$home"; fi

chain() {
  # The pages of the run before are taken away, as a start of Kolba takes them: a job
  # keeps the pages it finds in indocs.
  find "$indocs" -maxdepth 1 -name 'image*' -type f -delete
  "$cupsfilter" -c "$work/cups-files.conf" -e -p "$ppd" -m printer/foo -o PageSize=A4 -o Resolution=300dpi \
      "$work/pages.pdf" 2>"$work/filter.log" |
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      KOLBA_REGISTRY="$home/registry.ini" KOLBA_PORT_LIBRARY="$port" KOLBA_JOB_EVENT="/kolba-bench-$$" \
      DEVICE_URI=kolba:/ PRINTER=Kolba $as_user "$backend" 42 "$job_user" pages.pdf 1 "" 2>"$work/backend.log"
}
# The CUPS filters alone (pdftopdf, gstoraster, rastertokolba): the part of the
# chain before the backend; gstoraster is Ghostscript rendering 24-bit RGB.
filters() {
  "$cupsfilter" -c "$work/cups-files.conf" -e -p "$ppd" -m printer/foo -o PageSize=A4 -o Resolution=300dpi \
      "$work/pages.pdf" 2>/dev/null >/dev/null
}
export -f chain options filters
export work home indocs port backend ppd cupsfilter job_user as_user

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Runs "ours" and "peer" commands alternately PEER_RUNS times; prints both medians.
pair() {
  local ours=() peer=() i
  for i in $(seq "$runs"); do
    ours+=("$(ms bash -c "$1")")
    peer+=("$(ms bash -c "$2")")
  done
  echo "$(printf '%s\n' "${ours[@]}" | median) $(printf '%s\n' "${peer[@]}" | median)"
}
# report NAME "OURS PEER" PEER_NAME [OURS_NAME, default kolba]
report() {
  read -r o p <<<"$2"
  awk -v n="$1" -v o="$o" -v p="$p" -v pn="$3" -v on="${4:-kolba}" 'BEGIN {
    printf "peer-printchain: %-22s %-5s %6d ms | %-14s %6d ms | ratio %.2f\n", n, on, o, pn, p, (p ? o / p : 0) }'
}

echo "peer-printchain: 10 A4 pages at 300 dpi, median of $runs runs"
options tif G4
report "whole chain G4" "$(pair "options tif G4; chain" \
  "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r300 -sPAPERSIZE=a4 -sOutputFile=$work/gs/p%d.tif $work/pages.pdf")" "gs tiffg4"
n=$(ls "$indocs" | grep -c '\.tif$' || true)
[ "$n" = 10 ] || { echo "peer-printchain: G4 chain wrote $n pages, not 10"; tail -n 5 "$work/filter.log" "$work/backend.log"; }
report "whole chain JPEG q75" "$(pair "options jpg ''; chain" \
  "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=jpeg -dJPEGQ=75 -r300 -sPAPERSIZE=a4 -sOutputFile=$work/gs/p%d.jpg $work/pages.pdf")" "gs jpeg"
n=$(ls "$indocs" | grep -c '\.jpg$' || true)
[ "$n" = 10 ] || { echo "peer-printchain: JPEG chain wrote $n pages, not 10"; tail -n 5 "$work/filter.log" "$work/backend.log"; }

report "filters alone" "$(pair "filters" \
  "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r300 -sPAPERSIZE=a4 -sOutputFile=$work/gs/p%d.tif $work/pages.pdf")" "gs tiffg4"

# What the filters cannot go below: Ghostscript rendering the 24-bit raster as
# gstoraster runs it, into a pipe, and pdftopdf before it (no Kolba code in either).
gs_raster="gs -q -dNOPAUSE -dBATCH -dSAFER -dNOINTERPOLATE -sDEVICE=cups -r300 -dcupsBitsPerColor=8 -dcupsColorSpace=1 -dcupsInteger0=300 -sPAPERSIZE=a4"
report "  gs 24-bit to a pipe" "$(pair "$gs_raster -sOutputFile=- $work/pages.pdf 2>/dev/null | cat >/dev/null" \
  "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r300 -sPAPERSIZE=a4 -sOutputFile=$work/gs/p%d.tif $work/pages.pdf")" "gs tiffg4" "gs"
if [ -x "$work/serverbin/filter/pdftopdf" ]; then
  report "  pdftopdf" "$(pair "$work/serverbin/filter/pdftopdf 1 u t 1 '' $work/pages.pdf 2>/dev/null" \
    "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r300 -sPAPERSIZE=a4 -sOutputFile=$work/gs/p%d.tif $work/pages.pdf")" "gs tiffg4" "cups"
fi

# rastertokolba alone, at scale 1.
for dpi in 300 600; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=cups -r$dpi -dcupsBitsPerColor=8 -dcupsColorSpace=1 -sPAPERSIZE=a4 \
    -sOutputFile="$work/r$dpi.ras" "$work/pages.pdf" 2>/dev/null
  report "rastertokolba $dpi dpi" "$(pair "$filter 1 u t 1 '' $work/r$dpi.ras 2>/dev/null" "cat $work/r$dpi.ras")" "cat"
  if [ -n "${PEER_FILTER:-}" ] && [ -x "$PEER_FILTER" ]; then
    report "  vs other filter" "$(pair "$filter 1 u t 1 '' $work/r$dpi.ras 2>/dev/null" "$PEER_FILTER 1 u t 1 '' $work/r$dpi.ras 2>/dev/null")" "other filter"
  fi
done
