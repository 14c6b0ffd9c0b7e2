#!/usr/bin/env bash
# Times the whole one-shot process (stampwright PHOTO) on a 4000 x 3000 JPEG,
# paired run by run with oneshot_floor, which only decodes and re-encodes the
# same photo with libjpeg. Prints the medians and the median of the per-pair
# ratios, for wall-clock time and for CPU time (user + system; steadier on a
# busy machine), for two settings files:
#   cold:   the settings name no stored picture (only the argument is decoded)
#   stored: the settings name the previously stamped photo (the restore
#           decodes it too, before the argument is loaded)
#
#   bench/oneshot.sh [RUNS]        (default 11; BUILD=dir to use another build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-core-rel}
RUNS=${1:-11}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPWRIGHT_SANITIZE=OFF \
  -DSTAMPWRIGHT_TESTS=OFF -DSTAMPWRIGHT_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 stampwright oneshot_floor >"$BUILD/oneshot-build.log" 2>&1 ||
  { tail -30 "$BUILD/oneshot-build.log" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin" "$WORK/photos" "$WORK/data"
# The program reads Stampwright.ini beside itself: give it a folder of its own.
cp "$BUILD/stampwright" "$WORK/bin/stampwright"
FLOOR="$BUILD/bench/oneshot_floor"
PHOTO="$WORK/photos/photo.jpg"
"$FLOOR" --make "$PHOTO" 4000 3000
"$FLOOR" --make "$WORK/signature.jpg" 400 200

# No desktop session and no real home for the verb's desktop entry.
export XDG_DATA_HOME="$WORK/data"
unset DISPLAY WAYLAND_DISPLAY || true

write_settings() {  # $1: the stored image name
  printf '[Form1]\nEdit1_Text=%s\nEdit2_Text=%s\nedtWidthPercent_Text=8\nedtPadding_Text=5\nComboBox1_ItemIndex=0\n\n' \
    "$1" "$WORK/signature.jpg" >"$WORK/bin/Stampwright.ini"
}

# Wall-clock and CPU (user + system) seconds of one command, in ms resolution.
TIMEFORMAT='%3R %3U %3S'
measure() { { time "$@" >/dev/null 2>&1; } 2>&1; }

# One pair: floor, then the program. Prints
# "floor_wall program_wall wall_ratio floor_cpu program_cpu cpu_ratio" (ms).
pair() {
  local f p
  f=$(measure "$FLOOR" "$PHOTO" "$WORK/photos/floor_out.jpg")
  p=$(measure "$WORK/bin/stampwright" "$PHOTO")
  awk -v f="$f" -v p="$p" 'BEGIN {
    split(f, a, " "); split(p, b, " ")
    fc = a[2] + a[3]; pc = b[2] + b[3]
    printf "%.1f %.1f %.4f %.1f %.1f %.4f\n", a[1] * 1e3, b[1] * 1e3, b[1] / a[1], fc * 1e3, pc * 1e3, pc / fc }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_scenario() {  # $1: name, $2: stored image name ("" keeps what the last run stored)
  local name=$1 stored=$2 results="$WORK/$1.txt"
  : >"$results"
  [ -n "$stored" ] && write_settings "$stored"
  pair >/dev/null  # warm the page cache and the verb's desktop entry
  for ((i = 0; i < RUNS; i++)); do
    [ -n "$stored" ] && write_settings "$stored"
    pair >>"$results"
  done
  [ -s "$WORK/photos/photo_new.jpg" ] || { echo "no output written" >&2; exit 1; }
  col() { cut -d' ' -f"$1" "$results" | median; }
  printf '%-7s wall: floor %6.1f ms, stampwright %6.1f ms, median ratio %.3f | cpu: floor %6.1f ms, stampwright %6.1f ms, median ratio %.3f  (%d pairs)\n' \
    "$name" "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)" "$(col 6)" "$RUNS"
}

echo "photo: 4000 x 3000, $(stat -c %s "$PHOTO") bytes"
run_scenario cold "$WORK/none.jpg"
# After a run the settings name the stamped photo; keep them as they are.
write_settings "$PHOTO"
run_scenario stored ""
