#!/usr/bin/env bash
# The test command's verdict: scripts/test.sh itself, run in a tree of its own where installing and
# building do nothing, `ctest` hands over a log that CTest wrote for a case's tests and ends with the
# case's status, the measuring step ends with the case's status (0 unless given), and the benchmark
# and fuzz steps (their own scripts) run fake programs:
# test_command_test.sh SOURCE_FOLDER WORK_FOLDER
# Each case checks the command's exit status and the lines that close its output.
set -u
source=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
ulimit -c 0
problems=0

# The logs, written by CTest itself over stand-ins for shards of test programs and single checks.
cat >"$work/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(stand_ins NONE)
enable_testing()
add_test(NAME shard_passes COMMAND sh -c "echo '[  PASSED  ] 5 tests.'")
add_test(NAME shard_skips COMMAND sh -c "echo '[  PASSED  ] 2 tests.'; echo '[  SKIPPED ] 1 test, listed below:'")
add_test(NAME shard_fails COMMAND sh -c "echo '[  PASSED  ] 3 tests.'; echo '[  FAILED  ] 2 tests, listed below:'; exit 1")
add_test(NAME shard_crashes COMMAND sh -c "echo '[ RUN      ] Scene.Draw'; kill -SEGV \$\$")
add_test(NAME check_passes COMMAND true)
add_test(NAME check_not_found COMMAND ${CMAKE_BINARY_DIR}/no_such_program)
add_test(NAME check_disabled COMMAND true)
set_tests_properties(check_disabled PROPERTIES DISABLED ON)
EOF
cmake -S "$work" -B "$work/logs" -G Ninja >/dev/null || exit 1
# log NAME TESTS: CTest's log of the tests whose names match TESTS, as logs/NAME.log.
log() {
  ctest --test-dir "$work/logs" -R "$2" >/dev/null 2>&1
  cp "$work/logs/Testing/Temporary/LastTest.log" "$work/logs/$1.log"
}
log clean '^(shard_passes|shard_skips|check_passes)$'   # 8 passed, 1 skipped
log failed '^(shard_passes|shard_fails)$'               # 8 passed, 2 failed
log crash '^(shard_passes|shard_crashes)$'              # 5 passed, 1 failed
log not_run '^(check_passes|check_not_found)$'          # 1 passed, 1 failed
log disabled '^(check_passes|check_disabled)$'          # 1 passed, 1 skipped

# The tree: the real test command and steps, stand-ins for installing and building.
tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin"
for f in test.sh run-benchmarks.sh run-fuzz.sh step-verdict.sh; do
  ln -s "$source/scripts/$f" "$tree/scripts/$f"
done
# The tests' time factors, which the command reports.
mkdir -p "$tree/tests/support"
ln -s "$source/tests/support/time_scale.h" "$tree/tests/support/time_scale.h"
echo 'exit 0' >"$tree/scripts/install-deps.sh"
echo 'mkdir -p "build/$1"' >"$tree/scripts/build.sh"
echo 'exit "$(cat case/measure 2>/dev/null || echo 0)"' >"$tree/scripts/measure.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
# ctest --test-dir build/CONFIG ...: the log named in case/CONFIG, and its status; a sanitizer
# report named there too is written where ASAN_OPTIONS sends reports, as a process's report.
cat >"$work/bin/ctest" <<'EOF'
#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = --test-dir ] && dir=$2; shift; done
read -r log status report <"case/$(basename "$dir")" || exit 2
mkdir -p "$dir/Testing/Temporary"
cp "$log" "$dir/Testing/Temporary/LastTest.log"
if [ -n "$report" ]; then
  path=$(printf '%s\n' "${ASAN_OPTIONS:-}" | sed -n 's/.*log_path=\([^:]*\).*/\1/p')
  [ -n "$path" ] && cp "../reports/$report" "$path.4242"
fi
exit "$status"
EOF
# Sanitizer reports: an error, and LeakSanitizer's tracer crashing at exit.
mkdir -p "$work/reports"
printf '%s\n' "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000011" \
  "SUMMARY: AddressSanitizer: heap-use-after-free" >"$work/reports/error"
printf '%s\n' "Tracer caught signal 11: addr=0x0 pc=0x1 sp=0x2" \
  "==4242==LeakSanitizer has encountered a fatal error." >"$work/reports/tracer_crash"
# UndefinedBehaviorSanitizer's report of an error it went on after: no "ERROR:" line.
printf '%s\n' "src/Graphics/Mesh.cpp:120:31: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'" \
  "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior src/Graphics/Mesh.cpp:120:31" >"$work/reports/ub"
chmod +x "$work/bin/cmake" "$work/bin/ctest"

# fake PATH NAME...: programs that pass (good) or fail (bad), benchmarks or fuzz targets by PATH.
fake() {
  local where=$1 name body
  shift
  mkdir -p "$where"
  for name in "$@"; do
    case "$name" in
      good_bench) body='for a; do case $a in --benchmark_out=*) echo "{\"benchmarks\": []}" >"${a#*=}" ;; esac; done' ;;
      bad_bench) body='echo "BM_Draw: no device"; exit 1' ;;
      good_fuzz) body='echo "stat::number_of_executed_units: 7"' ;;
      bad_fuzz) body='echo "==1==ERROR: AddressSanitizer: heap-use-after-free"; exit 1' ;;
    esac
    printf '#!/bin/sh\n%s\n' "$body" >"$where/$name"
    chmod +x "$where/$name"
  done
}

# name | release log, ctest status | asan log, status | benchmarks | fuzz targets | exit status |
# the lines after the time by step ("-": the sanitizer build is not reached)
cases=(
  "clean|clean 0|clean 0|good|good|0|fuzz: 1 targets run, none failed;tests: 16 passed, 0 failed, 2 skipped"
  "a benchmark fails|clean 0|clean 0|good bad|good|1|benchmarks: 2 programs run, 1 failed: bad_bench;fuzz: 1 targets run, none failed;tests: 16 passed, 0 failed, 2 skipped"
  "a fuzz target fails|clean 0|clean 0|good|bad good|1|fuzz: 2 targets run, 1 failed: bad_fuzz;tests: 16 passed, 0 failed, 2 skipped"
  "tests fail in the plain build|failed 8|-|good|good|1|tests: 8 passed, 2 failed, 0 skipped"
  "a shard crashes|crash 8|-|good|good|1|tests: 5 passed, 1 failed, 0 skipped"
  "failed tests in the log, ctest status 0|clean 0|failed 0|good|good|1|fuzz: 1 targets run, none failed;tests: 16 passed, 2 failed, 1 skipped"
  "ctest fails, no failed test in its log|clean 0|clean 8|good|good|1|fuzz: 1 targets run, none failed;tests: 16 passed, 0 failed, 2 skipped"
  "a test program not found|clean 0|not_run 8|good|good|1|fuzz: 1 targets run, none failed;tests: 9 passed, 1 failed, 1 skipped"
  "a disabled test|clean 0|disabled 0|good|good|0|fuzz: 1 targets run, none failed;tests: 9 passed, 0 failed, 2 skipped"
  "a sanitizer's error in a process the tests started|clean 0|clean 0 error|good|good|1|fuzz: 1 targets run, none failed;sanitizer reports with an error: build/asan/sanitizer-reports/report.4242;tests: 16 passed, 0 failed, 2 skipped"
  "only LeakSanitizer's tracer crashed|clean 0|clean 0 tracer_crash|good|good|0|fuzz: 1 targets run, none failed;tests: 16 passed, 0 failed, 2 skipped"
  "only UndefinedBehaviorSanitizer's runtime error|clean 0|clean 0 ub|good|good|1|fuzz: 1 targets run, none failed;sanitizer reports with an error: build/asan/sanitizer-reports/report.4242;tests: 16 passed, 0 failed, 2 skipped"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name release asan benchmarks targets status closing <<<"$row"
  rm -rf "$tree/build" "$tree/case"
  mkdir -p "$tree/case"
  for config in release asan; do
    [ "${!config}" = - ] || echo "$work/logs/${!config%% *}.log ${!config#* }" >"$tree/case/$config"
  done
  fake "$tree/build/release/benchmarks" $(printf '%s_bench ' $benchmarks)
  fake "$tree/build/asan/tests/fuzz" $(printf '%s_fuzz ' $targets)
  output=$(PATH="$work/bin:$PATH" VELLIN_JOBS=2 bash "$tree/scripts/test.sh" 2>&1)
  rc=$?
  got=$(printf '%s\n' "$output" | sed -n '/^time by step/,$p' | sed 1d | grep -v '^  ' | paste -sd ';')
  if [ "$rc" != "$status" ] || [ "$got" != "$closing" ]; then
    echo "FAIL [$name]: expected exit status $status and"
    echo "    $closing"
    echo "  got $rc and"
    echo "    $got"
    printf '%s\n' "$output" | sed 's/^/    | /'
    problems=$((problems + 1))
  fi
done

# verdict CASE: a failure of the case, with the command's output, where $why names a problem.
verdict() {
  [ -n "$why" ] || return 0
  echo "FAIL [$1]: ${why#; }"
  printf '%s\n' "$output" | sed 's/^/    | /'
  problems=$((problems + 1))
}

# A tree whose steps all pass: clean CTest logs, one good benchmark and one good fuzz target.
clean_run() {
  rm -rf "$tree/build" "$tree/case"
  mkdir -p "$tree/case"
  for config in release asan; do echo "$work/logs/clean.log 0" >"$tree/case/$config"; done
  fake "$tree/build/release/benchmarks" good_bench
  fake "$tree/build/asan/tests/fuzz" good_fuzz
}

# A figure the measuring step could not take fails the command, which says so; the tests and the
# other steps passed.
clean_run
echo 1 >"$tree/case/measure"
output=$(PATH="$work/bin:$PATH" VELLIN_JOBS=2 bash "$tree/scripts/test.sh" 2>&1)
rc=$?
closing=$(printf '%s\n' "$output" | sed -n '/^time by step/,$p' | sed 1d | grep -v '^  ' | paste -sd ';')
why=
[ "$rc" = 1 ] || why="exit status $rc, not 1"
expected="measurements: a figure could not be taken (build/release/measure);fuzz: 1 targets run, none failed;tests: 16 passed, 0 failed, 2 skipped"
[ "$closing" = "$expected" ] || why="$why; closing lines \"$closing\""
verdict "a figure not taken"

# The tests' order: the command prints its seed before the tests and hands it to every CTest run,
# the one VELLIN_TEST_SEED gives or, without a usable one, one of its own; with it the switches
# that make a test fail where it would skip. This ctest notes what it got and goes on as the
# stand-in above.
mkdir -p "$work/order"
printf '#!/bin/sh\necho "${GTEST_SHUFFLE:-unset} ${GTEST_RANDOM_SEED:-unset} %s" >>"$SEEN_BY_CTEST"\nexec "$STAND_IN_CTEST" "$@"\n' \
  'MP3 ${VELLIN_REQUIRE_MP3:-unset} renderer ${VELLIN_REQUIRE_RENDERER:-unset} FUSE ${VELLIN_REQUIRE_FUSE:-unset}' \
  >"$work/order/ctest"
chmod +x "$work/order/ctest"
# given | the seed expected ("new": one of the command's own) | whether a line refuses the given one
orders=("4242|4242|no" "99999|99999|no" "|new|no" "0|new|yes" "100000|new|yes" "12x|new|yes")
for row in "${orders[@]}"; do
  IFS='|' read -r given expected refused <<<"$row"
  clean_run
  : >"$work/order/seen"
  output=$(env -u VELLIN_TEST_SEED -u VELLIN_REQUIRE_MP3 -u VELLIN_REQUIRE_RENDERER -u VELLIN_REQUIRE_FUSE \
             -u VELLIN_TEST_TIME_SCALE \
             ${given:+VELLIN_TEST_SEED=$given} PATH="$work/order:$work/bin:$PATH" \
             SEEN_BY_CTEST="$work/order/seen" STAND_IN_CTEST="$work/bin/ctest" VELLIN_JOBS=2 \
             bash "$tree/scripts/test.sh" 2>&1)
  rc=$?
  line=$(printf '%s\n' "$output" | grep -n '^test order: ' | head -n 1)
  seed=$(printf '%s\n' "$line" |
           sed -n 's/^[0-9]*:test order: shuffled with seed \([0-9]*\) (VELLIN_TEST_SEED=\1 to run again); time factor: .*/\1/p')
  tests_at=$(printf '%s\n' "$output" | grep -n '^== release tests' | cut -d: -f1)
  why=
  if [ -z "$seed" ]; then
    why="no seed line"
  elif [ "$expected" != new ] && [ "$seed" != "$expected" ]; then
    why="seed $seed, not $expected"
  elif [ "$seed" -lt 1 ] || [ "$seed" -gt 99999 ]; then
    why="seed $seed out of 1 to 99999"
  elif [ -z "$tests_at" ] || [ "${line%%:*}" -gt "$tests_at" ]; then
    why="no seed line before the tests"
  elif [ "$(paste -sd, "$work/order/seen")" != "1 $seed MP3 1 renderer 1 FUSE 1,1 $seed MP3 1 renderer 1 FUSE 1" ]; then
    why="the two ctest runs got \"$(paste -sd, "$work/order/seen")\""
  elif [ "$rc" != 0 ]; then
    why="exit status $rc"
  fi
  if printf '%s\n' "$output" | grep -qF "VELLIN_TEST_SEED=\"$given\" is not a number from 1 to 99999"; then
    [ "$refused" = yes ] || why="$why; the seed refused"
  elif [ "$refused" = yes ]; then
    why="$why; the seed not refused"
  fi
  verdict "test order, VELLIN_TEST_SEED=\"$given\""
done

# The time factor: printed with the seed, the build's own and the sanitizer build's, before the
# tests; a value the test programs would refuse stops the command before it builds anything.
# given ("unset": none) | the line's end expected, or "refused"
factors=("unset|time factor: 1 (3 in the sanitizer build)" "2.5|time factor: 2.5 (7.5 in the sanitizer build)"
         "10|time factor: 10 (30 in the sanitizer build)" "11|refused" "100|refused" "0.5|refused" "3x|refused"
         "|refused")
for row in "${factors[@]}"; do
  IFS='|' read -r given expected <<<"$row"
  clean_run
  if [ "$given" = unset ]; then
    output=$(env -u VELLIN_TEST_TIME_SCALE PATH="$work/bin:$PATH" VELLIN_JOBS=2 bash "$tree/scripts/test.sh" 2>&1)
  else
    output=$(VELLIN_TEST_TIME_SCALE=$given PATH="$work/bin:$PATH" VELLIN_JOBS=2 bash "$tree/scripts/test.sh" 2>&1)
  fi
  rc=$?
  why=
  if [ "$expected" = refused ]; then
    [ "$rc" = 2 ] || why="exit status $rc, not 2"
    printf '%s\n' "$output" |
      grep -qxF "VELLIN_TEST_TIME_SCALE=\"$given\" is refused: the tests' time factor is a number from 1 to 10" ||
      why="$why; no line refusing it"
    ! printf '%s\n' "$output" | grep -q '^== ' || why="$why; steps ran"
  else
    [ "$rc" = 0 ] || why="exit status $rc"
    printf '%s\n' "$output" | grep -q "^test order: shuffled with seed [0-9]* (VELLIN_TEST_SEED=[0-9]* to run again); $expected\$" ||
      why="$why; no line \"test order: ...; $expected\""
  fi
  verdict "time factor, VELLIN_TEST_TIME_SCALE=\"$given\""
done

[ "$problems" -eq 0 ] && echo "test command: every verdict as expected"
exit $((problems > 0))
