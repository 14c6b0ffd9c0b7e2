#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the sanitizers, and runs
# each over its corpus.
#
#   fuzz/run.sh                       smoke run: every corpus file once, then
#                                     60 seconds of mutation shared by all targets
#   fuzz/run.sh --long [SECONDS] [TARGET...]
#                                     each target for SECONDS (default 900), then its
#                                     corpus merged and minimised back into
#                                     fuzz/corpus/TARGET for the next run
#
# An input that crashes, takes over a second or asks for over 256 MB at once
# is a finding: it is written to fuzz/findings/ and the run fails. Fix it at its
# root and add the input to tests/fixtures/fuzz/ so the ordinary tests read it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTAMPWRIGHT_FUZZ=ON \
  -DSTAMPWRIGHT_GUI=OFF -DSTAMPWRIGHT_TESTS=OFF -DSTAMPWRIGHT_BENCH=OFF >/dev/null
cmake --build build-fuzz

. fuzz/targets.sh
mode=smoke
seconds=900
if [ "${1:-}" = "--long" ]; then
  mode=long
  shift
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
fi
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

# The sanitizer keeps freed memory in quarantine, so a process's size says
# little about one input: an input is memory-hungry when it asks for more
# than 256 MB at once; the process as a whole may grow to 1 GB.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
mkdir -p fuzz/findings
limits=(-rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=1 -max_len=65536 -print_final_stats=1)
status=0
share=$((60 / ${#targets[@]} + 1))
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/$t
  mkdir -p "$corpus"
  seed=$(seeds "$t")
  args=("${limits[@]}" $(dict "$t") -artifact_prefix=fuzz/findings/$t-)
  echo "== $t"
  if [ $mode = smoke ]; then
    # Every kept and seed input once: these must all pass. Then a short
    # mutation run that writes nothing back; what it finds is new, is
    # reported and kept for a developer, but does not fail this run (a
    # random find must not block every other change).
    build-fuzz/fuzz/fuzz_$t "${args[@]}" -runs=0 "$corpus" "$seed" 2>&1 | grep -E "stat::|INITED|ERROR|SUMMARY" || true
    work=$(mktemp -d)
    build-fuzz/fuzz/fuzz_$t "${limits[@]}" $(dict "$t") -artifact_prefix=fuzz/findings/new-$t- \
      -max_total_time=$share "$work" "$corpus" "$seed" 2>&1 | grep -E "stat::|ERROR|SUMMARY|Done" || true
    rm -rf "$work"
    if compgen -G "fuzz/findings/new-$t-*" >/dev/null; then
      echo "new findings for $t (the short run goes on; fix them and keep them in tests/fixtures/fuzz/):" \
        fuzz/findings/new-$t-*
    fi
  else
    work=$(mktemp -d)
    cp -r "$corpus"/. "$work"/ 2>/dev/null || true
    build-fuzz/fuzz/fuzz_$t "${args[@]}" -max_total_time="$seconds" "$work" "$seed" 2>&1 |
      grep -E "stat::|ERROR|SUMMARY|Done" || true
    merged=$(mktemp -d)
    build-fuzz/fuzz/fuzz_$t "${limits[@]}" -merge=1 "$merged" "$work" >/dev/null 2>&1
    rm -rf "$corpus" "$work"
    mv "$merged" "$corpus"
  fi
  if compgen -G "fuzz/findings/$t-*" >/dev/null; then
    echo "findings for $t:" fuzz/findings/$t-*
    status=1
  fi
done
exit $status
