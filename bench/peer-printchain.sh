#!/usr/bin/env bash
# Peer comparison of the virtual printer's whole chain as cupsd runs it: an A4 PDF
# of PEER_PAGES pages (text and colour) through cupsfilter with Kolba's PPD
# (pdftopdf, gstoraster, rastertokolba) into the backend, which hosts
# libkolbaport.so and writes the page files; timed to the last page file.
# Against, on the same PDF and resolution:
#   - the job's Ghostscript stage alone (cupsfilter with the PPD to CUPS raster),
#     which the chain cannot go below;
#   - Ghostscript's own device for the format on every core (one gs process per
#     core, each on its range of pages: png16m, tiff24nc with LZW, tiffg4, jpeg).
# At 300 and 600 dpi for PNG and LZW TIFF, 300 dpi for G4 and JPEG; the backend's
# CPU per page beside each chain. Wall time, median of PEER_RUNS, ours and the peer
# interleaved; the load average beside every figure.
#   bench/peer-printchain.sh BUILD_DIR     (PEER_PAGES, PEER_RUNS, PEER_DPIS)
set -euo pipefail
build=${1:?usage: bench/peer-printchain.sh BUILD_DIR}
runs=${PEER_RUNS:-3}
pages=${PEER_PAGES:-24}
dpis=${PEER_DPIS:-300 600}
cores=$(nproc)
filter="$build/src/app/rastertokolba"
backend="$build/src/app/kolba_backend"
port="$build/src/printmon/libkolbaport.so"
ppd="$build/packaging/cups/kolba.ppd"
for f in "$filter" "$backend" "$port" "$ppd"; do
  if [ ! -e "$f" ]; then echo "peer-printchain: $f not built, skipped"; exit 0; fi
done
cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
for t in gs "$cupsfilter" /usr/bin/time; do
  if ! command -v "$t" >/dev/null; then echo "peer-printchain: $t missing, skipped"; exit 0; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

# Pages of text lines with a coloured block each.
{
  echo '%!PS'
  echo '<< /PageSize [595 842] >> setpagedevice'
  echo '/Times-Roman findfont 10 scalefont setfont'
  for p in $(seq "$pages"); do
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
# The options: the job's user may have no home of its own (nobody), so they are
# also the installation's defaults in the registry.
options() {
  cat > "$home/registry.ini" <<INI
[SOFTWARE\\Kolba]
ext_app=none
path=$indocs
path_ini=$home/config/Kolba/INI/printopt.ini
format=$1
format_ext=$2
q_jpg=75
ShowProgress=true
[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]
path=$indocs
format=$1
INI
  printf '[kolbaoption]\r\next_app=none\r\nformat=%s\r\nformat_ext=%s\r\nimage_name=image\r\nmultipage_tiff=false\r\none_file=false\r\noriginal_name=false\r\npath=%s\r\nq_jpg=75\r\nShowProgress=true\r\n' \
    "$1" "$2" "$indocs" > "$home/config/Kolba/INI/printopt.ini"
}
options png ''
if [ "$(id -u)" = 0 ]; then chown -R 65534:65534 "$home"; fi

# The chain at $1 dpi; the backend's user and system CPU seconds and its peak
# resident kB go to $home/cpu.txt.
chain() {
  # The pages of the run before are taken away, as a start of Kolba takes them: a job
  # keeps the pages it finds in indocs.
  find "$indocs" -maxdepth 1 -name 'image*' -type f -delete
  "$cupsfilter" -c "$work/cups-files.conf" -e -p "$ppd" -m printer/foo -o PageSize=A4 -o Resolution="$1"dpi \
      "$work/pages.pdf" 2>"$work/filter.log" |
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      KOLBA_REGISTRY="$home/registry.ini" KOLBA_PORT_LIBRARY="$port" KOLBA_JOB_EVENT="/kolba-bench-$$" \
      ${KOLBA_PAGE_WORKERS:+KOLBA_PAGE_WORKERS=$KOLBA_PAGE_WORKERS} \
      DEVICE_URI=kolba:/ PRINTER=Kolba $as_user /usr/bin/time -f "%U %S %M" -o "$home/cpu.txt" \
      "$backend" 42 "$job_user" pages.pdf 1 "" 2>"$work/backend.log"
}
# The job's Ghostscript stage alone as cupsd runs it: pdftopdf and gstoraster with
# the PPD, to CUPS raster.
gsstage() {
  "$cupsfilter" -c "$work/cups-files.conf" -p "$ppd" -m application/vnd.cups-raster -o PageSize=A4 \
      -o Resolution="$1"dpi "$work/pages.pdf" 2>/dev/null >/dev/null
}
# Ghostscript's device $1 at $2 dpi on every core: one process per range of pages.
gscores() {
  local dev=$1 dpi=$2 extra=${3:-} per first last i
  per=$(((pages + cores - 1) / cores))
  for ((i = 0; i < cores; i++)); do
    first=$((i * per + 1)); last=$(((i + 1) * per))
    [ "$first" -le "$pages" ] || break
    [ "$last" -le "$pages" ] || last=$pages
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE="$dev" $extra -r"$dpi" -sPAPERSIZE=a4 -dFirstPage=$first \
       -dLastPage=$last -sOutputFile="$work/gs/r$i-%d" "$work/pages.pdf" &
  done
  wait
}
export -f chain options gsstage gscores
export work home indocs port backend ppd cupsfilter job_user as_user pages cores

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs "ours" and "peer" commands alternately PEER_RUNS times; prints both medians
# and, when "ours" is a chain, the median backend CPU of its runs in ms and its
# largest peak memory in kB.
pair() {
  local ours=() peer=() cpu=() i peak=0 m
  for i in $(seq "$runs"); do
    rm -f "$home/cpu.txt"
    ours+=("$(ms bash -c "$1")")
    if [ -s "$home/cpu.txt" ]; then
      cpu+=("$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$home/cpu.txt")")
      m=$(awk '{ print $3 }' "$home/cpu.txt"); if [ "$m" -gt "$peak" ]; then peak=$m; fi
    fi
    peer+=("$(ms bash -c "$2")")
  done
  [ ${#cpu[@]} -gt 0 ] || cpu=(0)
  echo "$(printf '%s\n' "${ours[@]}" | median) $(printf '%s\n' "${peer[@]}" | median) $(printf '%s\n' "${cpu[@]}" | median) $peak"
}
# report NAME "OURS PEER CPU PEAK" PEER_NAME
report() {
  read -r o p c k <<<"$2"
  awk -v n="$1" -v o="$o" -v p="$p" -v c="$c" -v k="$k" -v pn="$3" -v pg="$pages" -v l="$(load)" 'BEGIN {
    cpu = c > 0 ? sprintf(" | backend CPU %.2f s/page, peak %d MB", c / 1000 / pg, k / 1024) : ""
    printf "peer-printchain: %-18s kolba %6d ms | %-22s %6d ms | ratio %.2f%s | load %s\n", n, o, pn, p, (p ? o / p : 0), cpu, l }'
}
# The chain wrote every page with the extension $1.
check() {
  local n
  n=$(find "$indocs" -maxdepth 1 -name "image*.$1" | wc -l)
  [ "$n" = "$pages" ] || { echo "peer-printchain: the chain wrote $n .$1 pages, not $pages"; tail -n 5 "$work/filter.log" "$work/backend.log"; }
}

echo "peer-printchain: $pages A4 pages, $cores cores, median of $runs runs, ours and the peer in turns"
for dpi in $dpis; do
  for f in "png png16m png" "tif tiff24nc tif"; do
    read -r fmt dev ext <<<"$f"
    extra=""; [ "$fmt" = tif ] && extra="-sCompression=lzw"
    report "$fmt $dpi dpi" "$(pair "options $fmt LZW; chain $dpi" "gsstage $dpi")" "gs stage alone"
    check "$ext"
    report "$fmt $dpi dpi" "$(pair "options $fmt LZW; chain $dpi" "gscores $dev $dpi '$extra'")" "gs $dev x$cores"
  done
done
report "tif G4 300 dpi" "$(pair "options tif G4; chain 300" "gscores tiffg4 300")" "gs tiffg4 x$cores"
check tif
report "jpg q75 300 dpi" "$(pair "options jpg ''; chain 300" "gscores jpeg 300 -dJPEGQ=75")" "gs jpeg x$cores"
check jpg
