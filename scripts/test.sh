#!/usr/bin/env bash
# Sets up, builds and runs every test, in the plain build and in the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${VELLIN_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=UTC
for config in release asan; do
  echo "== $config build"
  bash scripts/build.sh "$config"
  echo "== $config tests"
  # Under the sanitizer, Mesa's software rasteriser draws on the calling thread: its idle worker
  # threads only widen the window in which LeakSanitizer's exit-time thread stop can fail.
  # LeakSanitizer's stop of every thread at the end of a test process now and then crashes its own
  # tracer ("Tracer caught signal 11") in processes that drew through Mesa; such a test is run once
  # more. A test that fails twice still fails the run.
  repeat=()
  if [ "$config" = asan ]; then export LP_NUM_THREADS=0; repeat=(--repeat until-pass:2); fi
  ctest --test-dir "build/$config" --output-on-failure -j "$jobs" "${repeat[@]}"
done
