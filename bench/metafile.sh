#!/usr/bin/env bash
# Times rendering the largest test metafiles into pictures, run by run
# against the libraries' own command-line converters on the same files:
#   WMF: metafile_render FILE  vs  wmf2gd -t png FILE            (libwmf)
#   EMF: metafile_render FILE  vs  emf2svg-conv + rsvg-convert    (libemf2svg, librsvg)
# Both sides are whole processes. Prints the medians (ms) and the median of
# the per-pair ratios (ours / theirs; below 1 means we are faster).
#
#   bench/metafile.sh [RUNS]     (default 15; BUILD=dir, DATA=testdata/meta folder)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-rel}
RUNS=${1:-15}
DATA=${DATA:-$ROOT/../../shared/testdata/meta}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPWRIGHT_SANITIZE=OFF \
  -DSTAMPWRIGHT_TESTS=OFF -DSTAMPWRIGHT_BENCH=ON >/dev/null
ninja -C "$BUILD" -j2 metafile_render >"$BUILD/metafile-build.log" 2>&1 ||
  { tail -30 "$BUILD/metafile-build.log" >&2; exit 1; }
OURS="$BUILD/bench/metafile_render"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

now_ms() { date +%s.%N; }
elapsed() { echo "($2 - $1) * 1000" | bc -l; }

theirs() {  # $1: file
  case "$1" in
    *.wmf) wmf2gd -t png -o "$WORK/out.png" "$1" >/dev/null 2>&1 ;;
    *.emf) emf2svg-conv -i "$1" -o "$WORK/out.svg" >/dev/null 2>&1 && rsvg-convert -o "$WORK/out.png" "$WORK/out.svg" ;;
  esac
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

for file in "$DATA/libwmf/sample.wmf" "$DATA/generated/doseps-wmf-section-raw.wmf" "$DATA/libemf2svg/test-150.emf" \
  "$DATA/libuemf/test_libuemf_ref.emf"; do
  ours_t=() theirs_t=() ratios=()
  "$OURS" "$file" >/dev/null  # warm the page cache for both sides
  theirs "$file"
  for ((i = 0; i < RUNS; i++)); do
    a=$(now_ms); "$OURS" "$file" >/dev/null; b=$(now_ms)
    theirs "$file"; c=$(now_ms)
    o=$(elapsed "$a" "$b") t=$(elapsed "$b" "$c")
    ours_t+=("$o") theirs_t+=("$t") ratios+=("$(echo "$o / $t" | bc -l)")
  done
  printf '%-32s ours %7.1f ms   theirs %7.1f ms   ratio %.2f\n' "$(basename "$file")" \
    "$(printf '%s\n' "${ours_t[@]}" | median)" "$(printf '%s\n' "${theirs_t[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
done
