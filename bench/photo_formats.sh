#!/usr/bin/env bash
# Times reading and writing a 12-megapixel photo in WebP, HEIC, AVIF and
# JPEG XL through the format classes (photo_convert, a whole process) against
# the libraries' own command-line tools doing the same conversion, run by
# run in one loop:
#   WebP read   IN.webp -> BMP   vs  dwebp -bmp
#   WebP write  PPM -> .webp     vs  cwebp -q 80      (binary PPM from ImageMagick)
#   HEIC read   IN.heic -> JPEG  vs  heif-convert -q 80
#   HEIC write  JPEG -> .heic    vs  heif-enc -q 80
#   AVIF read   IN.avif -> JPEG  vs  avifdec -q 80
#   AVIF write  JPEG -> .avif    vs  heif-enc -A -q 80 (avifenc has no quality
#                                    setting that matches libheif's)
#   JXL read    IN.jxl -> BMP    vs  djxl to binary PPM (uncompressed both)
#   JXL write   PPM -> .jxl      vs  cjxl -q 80
# and one-shot stamping of the HEIC photo written as JPEG (STAMPWRIGHT_HEIC=jpeg)
# against heif-convert to JPEG alone.
# Prints the medians (ms) and the median of the per-pair ratios (ours /
# theirs; below 1 means we are faster).
#
#   bench/photo_formats.sh [RUNS]     (default 7; BUILD=dir; ONLY=regex of the
#                                     cases to run, e.g. ONLY='read|stamp')
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-rel}
RUNS=${1:-7}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPWRIGHT_SANITIZE=OFF \
  -DSTAMPWRIGHT_TESTS=OFF -DSTAMPWRIGHT_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 photo_convert oneshot_floor stampwright >"$BUILD/photo-build.log" 2>&1 ||
  { tail -30 "$BUILD/photo-build.log" >&2; exit 1; }
OURS="$BUILD/bench/photo_convert"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$BUILD/bench/oneshot_floor" --make "$WORK/photo.jpg" 4000 3000
convert "$WORK/photo.jpg" "$WORK/photo.ppm"  # binary, as the tools read it
cwebp -quiet -q 80 "$WORK/photo.ppm" -o "$WORK/in.webp"
heif-enc -q 80 "$WORK/photo.jpg" -o "$WORK/in.heic" >/dev/null
heif-enc -A -q 80 "$WORK/photo.jpg" -o "$WORK/in.avif" >/dev/null
cjxl --quiet -q 80 "$WORK/photo.ppm" "$WORK/in.jxl"

now_ms() { date +%s.%N; }
elapsed() { echo "($2 - $1) * 1000" | bc -l; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One-shot stamping reads Stampwright.ini beside the program.
mkdir -p "$WORK/bin" "$WORK/data"
cp "$BUILD/stampwright" "$WORK/bin/stampwright"
"$BUILD/bench/oneshot_floor" --make "$WORK/signature.jpg" 400 200
printf '[Form1]\nEdit2_Text=%s\nedtWidthPercent_Text=10\nedtPadding_Text=5\nComboBox1_ItemIndex=0\n' \
  "$WORK/signature.jpg" >"$WORK/bin/Stampwright.ini"
export XDG_DATA_HOME="$WORK/data"

# name | our input | our output | the tool's command
cases=(
  "WebP read|in.webp|out.bmp|dwebp -quiet -bmp $WORK/in.webp -o $WORK/t.bmp"
  "WebP write|photo.ppm|out.webp|cwebp -quiet -q 80 $WORK/photo.ppm -o $WORK/t.webp"
  "HEIC read|in.heic|out.jpg|heif-convert -q 80 $WORK/in.heic $WORK/t.jpg"
  "HEIC write|photo.jpg|out.heic|heif-enc -q 80 $WORK/photo.jpg -o $WORK/t.heic"
  "AVIF read|in.avif|out.jpg|avifdec -q 80 $WORK/in.avif $WORK/t.jpg"
  "AVIF write|photo.jpg|out.avif|heif-enc -A -q 80 $WORK/photo.jpg -o $WORK/t.avif"
  "JXL read|in.jxl|out.bmp|djxl --quiet $WORK/in.jxl $WORK/t.ppm"
  "JXL write|photo.ppm|out.jxl|cjxl --quiet -q 80 $WORK/photo.ppm $WORK/t.jxl"
  "HEIC stamp|stamp|in_new.jpg|heif-convert -q 80 $WORK/in.heic $WORK/t.jpg"
)
echo "photo: 4000 x 3000, $RUNS runs a case; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in "${cases[@]}"; do
  IFS='|' read -r name input output tool <<<"$c"
  [[ -z "${ONLY:-}" || "$name" =~ $ONLY ]] || continue
  ours_t=() theirs_t=() ratios=()
  [ "$input" = stamp ] || "$OURS" "$WORK/$input" "$WORK/$output"  # warm the page cache for both sides
  $tool >/dev/null 2>&1
  for ((i = 0; i < RUNS; i++)); do
    a=$(now_ms)
    if [ "$input" = stamp ]; then
      STAMPWRIGHT_HEIC=jpeg "$WORK/bin/stampwright" "$WORK/in.heic" 2>/dev/null
    else
      "$OURS" "$WORK/$input" "$WORK/$output"
    fi
    b=$(now_ms)
    $tool >/dev/null 2>&1; d=$(now_ms)
    o=$(elapsed "$a" "$b") t=$(elapsed "$b" "$d")
    ours_t+=("$o") theirs_t+=("$t") ratios+=("$(echo "$o / $t" | bc -l)")
  done
  printf '%-12s ours %8.1f ms   theirs %8.1f ms   ratio %.2f\n' "$name" \
    "$(printf '%s\n' "${ours_t[@]}" | median)" "$(printf '%s\n' "${theirs_t[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
