#!/usr/bin/env bash
# Sets up, builds and runs every test, in the plain build and in the sanitizer build, and runs the
# sanitizer build's fuzz targets over their seeds.
set -euo pipefail
started=$SECONDS
steps=()
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
# A step's heading with the time since the start (mm:ss); the times by step, on the clock and of
# processor time (user and system, summed over the cores), are listed at the end.
step() {
  local at=$((SECONDS - started)) cpu
  times >"$times_file"
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%d", n }' "$times_file")
  steps+=("$at $cpu $1")
  printf '== %s (%02d:%02d)\n' "$1" $((at / 60)) $((at % 60))
}
# Seconds as m:ss.
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${VELLIN_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=UTC
# A new compiler warning fails the build.
export VELLIN_WERROR=ON
# A test that needs the OpenGL renderer's pixels fails, not skips, where the device draws nothing.
export VELLIN_REQUIRE_RENDERER=1
# Likewise the MP3 tests where GStreamer's MP3 encoder is missing.
export VELLIN_REQUIRE_MP3=1
# Likewise the tests of a share that stops answering where the machine has no FUSE device or
# refuses the tests' mount (tests/support/share_mount.h).
export VELLIN_REQUIRE_FUSE=1
# Every test program runs its tests shuffled, so that none leans on what another left behind; the
# seed printed here gives the same orders again.
seed=${VELLIN_TEST_SEED:-}
if ! [[ $seed =~ ^[1-9][0-9]{0,4}$ ]]; then
  [ -z "$seed" ] || echo "VELLIN_TEST_SEED=\"$seed\" is not a number from 1 to 99999: a new seed is used"
  seed=$(((RANDOM * 32768 + RANDOM) % 99999 + 1))
fi
# The factor of the tests' time bounds (tests/support/time_scale.h): VELLIN_TEST_TIME_SCALE times the
# build's own, which the sanitizer build raises. A value the test programs would refuse stops here.
factor=${VELLIN_TEST_TIME_SCALE-1}
if ! [[ $factor =~ ^[0-9]+(\.[0-9]+)?$ ]] || ! awk -v f="$factor" 'BEGIN { exit !(f >= 1 && f <= 10) }'; then
  echo "VELLIN_TEST_TIME_SCALE=\"$factor\" is refused: the tests' time factor is a number from 1 to 10" >&2
  exit 2
fi
sanitizer_factor=$(sed -n 's/^constexpr double kBuildScale = \([0-9.]*\);$/\1/p' tests/support/time_scale.h | head -n 1)
echo "test order: shuffled with seed $seed (VELLIN_TEST_SEED=$seed to run again);" \
  "time factor: $(awk -v f="$factor" 'BEGIN { printf "%g", f }')" \
  "($(awk -v f="$factor" -v b="$sanitizer_factor" 'BEGIN { printf "%g", f * b }') in the sanitizer build)"
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed
# CTest runs each test program in shards; this counts the tests inside them from CTest's full log.
# A test that CTest did not start (its entry has no start time, and says "Test Passed.") counts as
# failed where CTest wrote why before its entry (no executable, a required file or a fixture's setup
# missing), and as skipped where it did not (a disabled test).
count_tests() {
  awk '
    BEGIN { at = "between" }
    /^[0-9]+\/[0-9]+ Testing: / { at = "head"; p = -1; f = -1; s = 0; unstarted = 0; why = reason; reason = 0; next }
    at == "head" && /^".*" start time: *$/ { unstarted = 1 }
    at == "head" && /^Output:$/ { at = "output" }
    at == "output" && /^<end of output>$/ { at = "tail" }
    at == "output" && /^\[  PASSED  \] [0-9]+ test/ { p = $4 }
    at == "output" && /^\[  FAILED  \] [0-9]+ test/ { f = $4 }
    at == "output" && /^\[  SKIPPED \] [0-9]+ test/ { s = $4 }
    at == "tail" && unstarted && /^Test (Passed|Failed)\./ { if (why) failed += 1; else skipped += 1 }
    at == "tail" && !unstarted && /^Test Passed\./ { if (p < 0 && f < 0) passed += 1; else passed += (p > 0 ? p : 0); skipped += s }
    at == "tail" && !unstarted && /^Test Failed\./ { passed += (p > 0 ? p : 0); failed += (f > 0 ? f : 1); skipped += s }
    at == "tail" && /^".*" time elapsed: / { at = "between"; next }
    at == "between" && NF && !/^-+$/ && !/^Start testing: / { reason = 1 }
    END { printf "%d %d %d\n", passed, failed, skipped }' "$1"
}
passed=0
failed=0
skipped=0
status=0
bench_status=0
measure_status=0
fuzz_status=0
logs=
reported=()
rm -f build/asan/fuzz-runs.log
for config in release asan; do
  step "$config build"
  bash scripts/build.sh "$config" all
  if [ "$config" = release ]; then
    step "every target's sources parsed as one batch"
    cmake --build "build/$config" -j "$jobs" --target batch_check
  fi
  step "$config tests"
  if [ "$config" = asan ]; then
    # Under the sanitizer, Mesa's software rasteriser draws on the calling thread: its idle worker
    # threads only widen the window in which LeakSanitizer's exit-time thread stop can fail.
    export LP_NUM_THREADS=0
    # Every process the tests start writes its sanitizers' report to a file there (the test
    # programs' launcher shows a program's own and its children's after its output).
    rm -rf "build/$config/sanitizer-reports"
    mkdir -p "build/$config/sanitizer-reports"
    logs=log_path=$PWD/build/$config/sanitizer-reports/report
  fi
  rm -f "build/$config/sanitizer-retries.log"
  ASAN_OPTIONS=$ASAN_OPTIONS${logs:+:$logs} UBSAN_OPTIONS=$UBSAN_OPTIONS${logs:+:$logs} \
    ctest --test-dir "build/$config" --output-on-failure -j "$jobs" || status=$?
  if [ -s "build/$config/sanitizer-retries.log" ]; then
    echo "Run again after LeakSanitizer's tracer crashed at exit (their tests had passed):"
    sed 's/^/  /' "build/$config/sanitizer-retries.log"
  fi
  # A sanitizer's error in any process the tests started fails the command, also where the test did
  # not look at how that process ended; LeakSanitizer's tracer crash alone is no error.
  if [ -n "$logs" ]; then
    mapfile -t reported < <(grep -rlE 'ERROR: [A-Za-z]+Sanitizer|runtime error: ' "build/$config/sanitizer-reports" | sort)
    for r in "${reported[@]}"; do
      echo "Sanitizer report $r:"
      head -n 60 "$r" | sed 's/^/  /'
    done
    [ ${#reported[@]} -eq 0 ] || status=1
  fi
  read -r p f s < <(count_tests "build/$config/Testing/Temporary/LastTest.log")
  echo "$config: $p tests passed, $f failed, $s skipped"
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
  if [ "$config" = release ]; then
    # Every benchmark program once, for a minimal time: each has to run through without an error.
    step "release benchmarks, each run once"
    bash scripts/run-benchmarks.sh "build/$config" | tee "build/$config/benchmark-runs.log" || bench_status=$?
    # The promises' figures, which the tests only guard against hangs, for a person to read; a
    # figure that could not be taken fails the command, a slow one does not.
    step "release measurements of the promises"
    bash scripts/measure.sh "build/$config" || measure_status=$?
  else
    # Every libFuzzer target, built with the sanitizer build's tests, over its seeds and for a few
    # seconds more.
    step "fuzz targets, each over its seeds"
    bash scripts/run-fuzz.sh "build/$config" | tee "build/$config/fuzz-runs.log" || fuzz_status=$?
  fi
  [ "$status" -eq 0 ] || break
done
step "end"
echo "time by step (on the clock, processor time):"
for ((i = 0; i + 1 < ${#steps[@]}; i++)); do
  read -r from cpu_from name <<<"${steps[i]}"
  read -r to cpu_to _ <<<"${steps[i + 1]}"
  echo "  $name: $(minutes $((to - from))), $(minutes $((cpu_to - cpu_from)))"
done
# Which benchmark programs failed, where one did; how the fuzz targets fared.
[ "$bench_status" -eq 0 ] || tail -n 1 build/release/benchmark-runs.log
[ "$measure_status" -eq 0 ] || echo "measurements: a figure could not be taken (build/release/measure)"
[ ! -s build/asan/fuzz-runs.log ] || tail -n 1 build/asan/fuzz-runs.log
[ ${#reported[@]} -eq 0 ] || echo "sanitizer reports with an error: ${reported[*]}"
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$bench_status" -eq 0 ] && [ "$measure_status" -eq 0 ] &&
  [ "$fuzz_status" -eq 0 ]
