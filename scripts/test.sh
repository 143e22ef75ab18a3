#!/usr/bin/env bash
# Sets up, builds and runs every test: in a release build with warnings as
# errors, under AddressSanitizer and UndefinedBehaviorSanitizer, and under
# ThreadSanitizer in a clang build of the whole project (warnings as errors
# there too); every test program runs once on the widest instruction set the
# processor has and once more on the baseline (TAMSEL_SIMD=sse2). Then it
# builds the fuzz targets with clang and runs each over its kept inputs in
# fuzz/corpus/TARGET/, on both instruction sets: regression only, no fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DTAMSEL_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1

run_suite build/release -DCMAKE_BUILD_TYPE=Release
run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_SANITIZE=ON
# ThreadSanitizer holds a signal back until the thread calls into a function
# it intercepts, or returns from one it knows to block; a thread blocked
# opening a FIFO (as in the command's signal tests) never gets it. Those
# tests run in the other passes only.
GTEST_FILTER='-EverySignal/SignalTest.*' \
  run_suite build/tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_SANITIZE_THREAD=ON

# The fuzz targets need the libraries and the SDK only.
cmake -S . -B build/fuzz -DTAMSEL_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMSEL_BUILD_FUZZ=ON -DTAMSEL_SANITIZE=ON -DTAMSEL_BUILD_TESTS=OFF
cmake --build build/fuzz -j "$jobs" --target tamsel_fuzz_targets
for corpus in fuzz/corpus/*/; do
  target=build/fuzz/bin/$(basename "$corpus")
  echo "Corpus run: $target over $corpus"
  "$target" -runs=0 "$corpus"
  TAMSEL_SIMD=sse2 "$target" -runs=0 "$corpus"
done
