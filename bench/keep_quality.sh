#!/usr/bin/env bash
# Times one-shot stamping of a 4000 x 3000 JPEG (standard Huffman tables)
# with "Keep the photo's JPEG quality" on, run by run against the usual
# one-shot (decode, stamp, encode) and against `jpegtran -drop` of the same
# mark, all as whole processes in one run, on the photo as it is and on a
# copy with a restart marker every MCU row. Prints for each the median CPU
# time (user + system), the median of the per-run ratios, and the peak
# resident memory.
#
#   bench/keep_quality.sh [RUNS]        (default 11; BUILD=dir to use another build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-core-rel}
RUNS=${1:-11}

command -v jpegtran >/dev/null || { echo "jpegtran is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPWRIGHT_SANITIZE=OFF \
  -DSTAMPWRIGHT_TESTS=OFF -DSTAMPWRIGHT_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 stampwright oneshot_floor >"$BUILD/keep-quality-build.log" 2>&1 ||
  { tail -30 "$BUILD/keep-quality-build.log" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin" "$WORK/photos" "$WORK/data"
cp "$BUILD/stampwright" "$WORK/bin/stampwright"
FLOOR="$BUILD/bench/oneshot_floor"
"$FLOOR" --make "$WORK/photos/plain.jpg" 4000 3000
# A restart marker after every MCU row, the coefficients as they are.
jpegtran -restart 1 -copy all "$WORK/photos/plain.jpg" >"$WORK/photos/restart.jpg"
# The signature: 400 x 200, stamped at 8 % of the width (320 x 160).
"$FLOOR" --make "$WORK/signature.jpg" 400 200
"$FLOOR" --make "$WORK/drop.jpg" 320 160
export XDG_DATA_HOME="$WORK/data"
unset DISPLAY WAYLAND_DISPLAY || true

write_settings() {  # $1: position index, $2: keep the JPEG quality (TRUE/FALSE)
  printf '[Form1]\nEdit1_Text=none\nEdit2_Text=%s\nedtWidthPercent_Text=8\nedtPadding_Text=5\nComboBox1_ItemIndex=%s\ncbKeepJpegQuality_Checked=%s\n\n' \
    "$WORK/signature.jpg" "$1" "$2" >"$WORK/bin/Stampwright.ini"
}

# CPU milliseconds (user + system, to the millisecond) and peak KiB of one
# command.
TIMEFORMAT='%3U %3S'
measure() {
  local cpu
  cpu=$({ time /usr/bin/time -f '%M' -o "$WORK/peak.txt" "$@" >/dev/null 2>&1; } 2>&1)
  awk -v c="$cpu" '{ split(c, t, " "); printf "%.1f %d\n", (t[1] + t[2]) * 1e3, $1 }' "$WORK/peak.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One round: the usual one-shot, each kept-quality case, jpegtran -drop.
# The mark sits at x = 4000 - 320 = 3680, y = 3000 - 160 - 5 = 2835 (bottom
# right) or 5, 5 (top left); jpegtran rounds it to its iMCU grid.
CASES=(usual keep-br keep-tl keep-rst-br keep-rst-tl drop-br)
run_case() {
  case $1 in
    usual) write_settings 0 FALSE; measure "$WORK/bin/stampwright" "$WORK/photos/plain.jpg" ;;
    keep-br) write_settings 0 TRUE; measure "$WORK/bin/stampwright" "$WORK/photos/plain.jpg" ;;
    keep-tl) write_settings 3 TRUE; measure "$WORK/bin/stampwright" "$WORK/photos/plain.jpg" ;;
    keep-rst-br) write_settings 0 TRUE; measure "$WORK/bin/stampwright" "$WORK/photos/restart.jpg" ;;
    keep-rst-tl) write_settings 3 TRUE; measure "$WORK/bin/stampwright" "$WORK/photos/restart.jpg" ;;
    drop-br) measure sh -c "jpegtran -drop +3680+2835 '$WORK/drop.jpg' '$WORK/photos/plain.jpg' >'$WORK/drop_out.jpg'" ;;
  esac
}

for c in "${CASES[@]}"; do run_case "$c" >/dev/null; done  # warm the page cache
for ((i = 0; i < RUNS; i++)); do
  for c in "${CASES[@]}"; do echo "$i $c $(run_case "$c")"; done
done >"$WORK/results.txt"

echo "photo: 4000 x 3000, $(stat -c %s "$WORK/photos/plain.jpg") bytes; with restart markers $(stat -c %s "$WORK/photos/restart.jpg") bytes; $RUNS rounds"
ratio() {  # $1 case, $2 reference case: the median of the per-round CPU ratios
  awk -v a="$1" -v b="$2" '$2 == a { x[$1] = $3 } $2 == b { y[$1] = $3 } END { for (i in x) print x[i] / y[i] }' \
    "$WORK/results.txt" | median
}
for c in "${CASES[@]}"; do
  cpu=$(awk -v c="$c" '$2 == c { print $3 }' "$WORK/results.txt" | median)
  peak=$(awk -v c="$c" '$2 == c { print $4 }' "$WORK/results.txt" | median)
  printf '%-12s cpu %7.1f ms  peak %6.1f MiB  / usual %.3f  / jpegtran -drop %.3f\n' "$c" "$cpu" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$(ratio "$c" usual)" "$(ratio "$c" drop-br)"
done
