#!/usr/bin/env bash
# Times the command line over 200 HD JPEGs (copies of a synthetic bench photo,
# 1920 x 1080), in one run and in a shuffled order of repetitions:
#   j1      stampwright -j 1 over the 200 files (one process)
#   j2      stampwright -j 2
#   jall    stampwright -j <cores>
#   magick  ImageMagick's mogrify drawing the signature over the 200 files
#           (one process, the same JPEG quality)
#   perfile GNU parallel over one stampwright process per file, <cores> at once
# and prints the medians and the ratios to j1. Then the peak resident memory
# of -j 1 and -j <cores> over 200 HD files, and over 100 and 10,000 listed
# names (symbolic links to 100 small photos, 640 x 480) read from
# --files-from, which shows whether memory grows with the list.
#
#   bench/batch.sh [RUNS]        (default 3; BUILD=dir to use another build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-batch-rel}
RUNS=${1:-3}
CORES=$(nproc)

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPWRIGHT_SANITIZE=OFF \
  -DSTAMPWRIGHT_TESTS=OFF -DSTAMPWRIGHT_BENCH=ON -DSTAMPWRIGHT_GUI=OFF >/dev/null
ninja -C "$BUILD" -j2 stampwright oneshot_floor >"$BUILD/batch-build.log" 2>&1 ||
  { tail -30 "$BUILD/batch-build.log" >&2; exit 1; }
command -v mogrify >/dev/null || { echo "ImageMagick's mogrify is needed" >&2; exit 1; }
command -v parallel >/dev/null || { echo "GNU parallel is needed" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SW="$BUILD/stampwright"
FLOOR="$BUILD/bench/oneshot_floor"
mkdir -p "$WORK/photos" "$WORK/small" "$WORK/list"
"$FLOOR" --make "$WORK/hd.jpg" 1920 1080
"$FLOOR" --make "$WORK/sd.jpg" 640 480
"$FLOOR" --make "$WORK/sig.jpg" 400 200
for i in $(seq -w 1 200); do cp "$WORK/hd.jpg" "$WORK/photos/p$i.jpg"; done
for i in $(seq -w 1 100); do cp "$WORK/sd.jpg" "$WORK/small/s$i.jpg"; done
# 10,000 names: the 100 small photos under 100 names each.
/usr/bin/python3 -c '
import os, sys
work = sys.argv[1]
for i in range(10000):
    os.symlink(f"{work}/small/s{i % 100 + 1:03d}.jpg", f"{work}/list/l{i + 1:05d}.jpg")
' "$WORK"
printf '[Form1]\nEdit2_Text=%s\nedtWidthPercent_Text=8\nedtPadding_Text=5\nComboBox1_ItemIndex=0\n' \
  "$WORK/sig.jpg" >"$WORK/settings.ini"
export WORK SW

# The signature as the program places it: 8 % of 1920 wide, bottom right,
# 5 pixels in (the bottom corners are narrowed by the margin).
SIG_W=$((1920 * 8 / 100)) SIG_H=$((1920 * 8 / 100 * 200 / 400))
DRAW="image over $((1920 - SIG_W - 5 - 5)),$((1080 - SIG_H - 5)) $SIG_W,$SIG_H '$WORK/sig.jpg'"

run_case() {  # $1: case name; prints wall and CPU (user + system) seconds
  local out="$WORK/out-$1"
  rm -rf "$out" && mkdir -p "$out"
  local timed=(/usr/bin/time -f '%e %U %S' -o "$WORK/time")
  case $1 in
    j1) "${timed[@]}" "$SW" --settings "$WORK/settings.ini" -j 1 -o "$out" -- "$WORK"/photos/*.jpg ;;
    j2) "${timed[@]}" "$SW" --settings "$WORK/settings.ini" -j 2 -o "$out" -- "$WORK"/photos/*.jpg ;;
    jall) "${timed[@]}" "$SW" --settings "$WORK/settings.ini" -j "$CORES" -o "$out" -- "$WORK"/photos/*.jpg ;;
    magick) "${timed[@]}" mogrify -path "$out" -quality 80 -draw "$DRAW" "$WORK"/photos/*.jpg ;;
    perfile) "${timed[@]}" parallel --will-cite -j "$CORES" "$SW" --settings "$WORK/settings.ini" -j 1 -o "$out" -- {} \
      ::: "$WORK"/photos/*.jpg ;;
  esac
  [ "$(ls "$out" | wc -l)" -eq 200 ] || { echo "$1 wrote $(ls "$out" | wc -l) files, not 200" >&2; exit 1; }
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$WORK/time"
}

CASES=(j1 j2 jall magick perfile)
for c in "${CASES[@]}"; do : >"$WORK/$c.times"; run_case "$c" >/dev/null; done  # warm the page cache
for ((r = 0; r < RUNS; r++)); do
  for c in $(printf '%s\n' "${CASES[@]}" | shuf); do run_case "$c" >>"$WORK/$c.times"; done
done

median() {  # $1: file, $2: column
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
base=$(median "$WORK/j1.times" 1)
echo "200 photos of 1920 x 1080 ($(stat -c %s "$WORK/hd.jpg") bytes each), $CORES cores, $RUNS runs a case, medians:"
for c in "${CASES[@]}"; do
  m=$(median "$WORK/$c.times" 1)
  printf '  %-8s wall %6.2f s  %6.1f files/s  j1/this %.2f   cpu %6.2f s\n' "$c" "$m" "$(echo "200 / $m" | bc -l)" \
    "$(echo "$base / $m" | bc -l)" "$(median "$WORK/$c.times" 2)"
done
echo "  load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg) (figures from a busy machine are rough)"

peak() {  # peak resident KiB of the command
  /usr/bin/time -f %M -o "$WORK/peak" "$@" >/dev/null 2>&1 || true
  tail -1 "$WORK/peak"
}
echo "peak resident memory:"
for j in 1 "$CORES"; do
  rm -rf "$WORK/out-mem" && mkdir "$WORK/out-mem"
  printf '  -j %-2s 200 HD files:          %7d KiB\n' "$j" \
    "$(peak "$SW" --settings "$WORK/settings.ini" -j "$j" -o "$WORK/out-mem" -- "$WORK"/photos/*.jpg)"
  for n in 100 10000; do
    rm -rf "$WORK/out-mem" && mkdir "$WORK/out-mem"
    find "$WORK/list" -name 'l*.jpg' | sort | awk -v n="$n" 'NR <= n { printf "%s%c", $0, 0 }' >"$WORK/names"
    printf '  -j %-2s %5d listed 640 x 480: %7d KiB\n' "$j" "$n" \
      "$(peak "$SW" --settings "$WORK/settings.ini" -j "$j" -o "$WORK/out-mem" --files-from "$WORK/names" -0)"
    [ "$(ls "$WORK/out-mem" | wc -l)" -eq "$n" ] || echo "  (not every file was written)" >&2
  done
done
