#!/usr/bin/env bash
# Line coverage of each reader from its kept corpus and seeds: the fuzz
# targets built once more with clang's source-based coverage, each run
# once over its inputs, and llvm-cov's summary of the reader's own sources.
#
#   fuzz/coverage.sh [TARGET...]      all targets without arguments
#
# Prints one line per target (inputs, lines covered of the reader's
# sources) and leaves the HTML report of each in build-fuzz-cov/report/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz-cov -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTAMPWRIGHT_FUZZ=ON \
  -DSTAMPWRIGHT_GUI=OFF -DSTAMPWRIGHT_TESTS=OFF -DSTAMPWRIGHT_BENCH=OFF \
  "-DCMAKE_C_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
  "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
nice -n 19 cmake --build build-fuzz-cov

. fuzz/targets.sh
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

# The sources each target exists to cover.
sources() {
  case $1 in
    jpeg) echo formats/jpeg ;;
    png) echo formats/png ;;
    pnm) echo formats/pnm ;;
    bmp | ico) echo formats/bmp ;;
    tiff) echo formats/tiff ;;
    pcx | dcx) echo formats/pcx ;;
    pdf) echo formats/pdf ;;
    eps) echo formats/metafile/eps.cpp ;;
    metafile) echo formats/metafile ;;
    webp) echo formats/webp ;;
    heif | avif) echo formats/heif ;;
    jxl) echo formats/jxl ;;
    exif) echo formats/exif/exif.cpp ;;
    ini) echo platform/ini_file.cpp ;;
    one_shot) echo app/one_shot.cpp app/app_core.cpp ;;
  esac
}
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
out=build-fuzz-cov/report
mkdir -p "$out"
printf '%-10s %8s %22s\n' target inputs "lines covered"
for t in "${targets[@]}"; do
  profiles=$(mktemp -d)
  inputs=$(find fuzz/corpus/$t $(seeds "$t") -type f 2>/dev/null | wc -l)
  LLVM_PROFILE_FILE="$profiles/%p.profraw" nice -n 19 build-fuzz-cov/fuzz/fuzz_$t -runs=0 -timeout=10 \
    -rss_limit_mb=2048 fuzz/corpus/$t $(seeds "$t") >/dev/null 2>&1 || true
  llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
  read -r -a files <<<"$(sources "$t")"
  llvm-cov export -summary-only build-fuzz-cov/fuzz/fuzz_$t -instr-profile="$profiles/merged.profdata" \
    "${files[@]}" | python3 -c 'import json, sys
lines = json.load(sys.stdin)["data"][0]["totals"]["lines"]
print("%-10s %8s %22s" % (sys.argv[1], sys.argv[2], "%d of %d (%.1f %%)" % (lines["covered"], lines["count"], lines["percent"])))' \
    "$t" "$inputs"
  llvm-cov show build-fuzz-cov/fuzz/fuzz_$t -instr-profile="$profiles/merged.profdata" -format=html \
    -output-dir="$out/$t" "${files[@]}" >/dev/null
  rm -rf "$profiles"
done
