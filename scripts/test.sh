#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTAMPWRIGHT_SANITIZE=ON \
  -DSTAMPWRIGHT_BENCH=OFF -DSTAMPWRIGHT_WERROR=ON >/dev/null
./scripts/check-layers.sh build-asan
python3 scripts/include-structure.py .
# The house style (.clang-format) holds for every source file, so that it
# stops drifting one change at a time.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
cmake --build build-asan
export QT_QPA_PLATFORM=offscreen
# Freed memory is overwritten, so that the codec libraries, which are not
# instrumented, read garbage rather than stale bytes through a dangling buffer.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:max_free_fill_size=1048576:free_fill_byte=205
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j2 "$@"
# The vector kernels' tests once more with the level held at the plain code,
# and with it every other test that reaches a kernel through its caller:
# the plain code is the reference, and a machine's best level must not be
# the only one that runs.
STAMPWRIGHT_SIMD=plain ctest --test-dir build-asan --output-on-failure -j2 \
  -R 'SimdLevel|Kernel|Pcx|Dcx|BlendRow|BlendPng|Watermark|Rotate|Resize' "$@"
# Every fuzz target over its kept corpus, and a minute of mutation shared
# by all of them (fuzz/run.sh --long for the long runs).
./fuzz/run.sh
