#!/usr/bin/env bash
# The benchmark step run on build folders of fake benchmark programs:
# benchmark_step_test.sh RUN_BENCHMARKS_SCRIPT WORK_FOLDER
# Each case checks the step's exit status and the line it prints for the program.
set -u
script=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
# The crashing fakes leave no core files behind.
ulimit -c 0
problems=0

# A fake benchmark program in BUILD/benchmarks/NAME_bench: BODY runs with $out set to the path
# given as --benchmark_out.
make_program() {
  mkdir -p "$1/benchmarks"
  local file="$1/benchmarks/$2_bench"
  {
    echo '#!/bin/sh'
    echo 'for a; do case $a in --benchmark_out=*) out=${a#--benchmark_out=} ;; esac; done'
    echo "$3"
  } >"$file"
  chmod +x "$file"
}

clean_report="printf '{\"benchmarks\": [{\"name\": \"BM_Draw\", \"iterations\": 1}]}\n' >\"\$out\""

# The step on BUILD with a limit in seconds; sets rc and output (the timings taken out).
run_step() {
  output=$(VELLIN_BENCHMARK_TIMEOUT=$2 bash "$script" "$1" 2>&1)
  rc=$?
  output=$(printf '%s\n' "$output" | sed -E 's/ \([0-9]+\.[0-9]s\)//')
}

expect() {  # case-name what expected actual
  if [ "$3" != "$4" ]; then
    echo "FAIL [$1] $2: expected '$3', got '$4'"
    echo "$output" | sed 's/^/    /'
    problems=$((problems + 1))
  fi
}

# name | program | limit (s) | program body | exit status | the program's line
cases=(
  "clean|clean|60|$clean_report|0|ok     clean_bench"
  "error in the report, exit 0|error|60|printf '{\"benchmarks\": [{\"name\": \"BM_Draw\", \"error_occurred\": true, \"error_message\": \"no device\"}]}\n' >\"\$out\"|1|FAILED error_bench: 1 benchmark(s) reported an error"
  "error on the console only|console|60|echo \"BM_Draw ERROR OCCURRED: 'no device'\"; $clean_report|1|FAILED console_bench: 1 benchmark(s) reported an error"
  "crash after part of the report|crash|60|printf '{\"benchmarks\": [{\"name\": \"BM_Draw\", \"iterations\": 1},' >\"\$out\"; kill -ABRT \$\$|1|FAILED crash_bench: exit status 134"
  "no report|silent|60|exit 0|1|FAILED silent_bench: no report"
  "hang past the limit|hang|1|exec sleep 120|1|FAILED hang_bench: no end after 1s"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name program limit body status line <<<"$row"
  build="$work/$program"
  make_program "$build" "$program" "$body"
  run_step "$build" "$limit"
  expect "$name" "exit status" "$status" "$rc"
  expect "$name" "line" "$line" "$(printf '%s\n' "$output" | grep -E '^(ok|FAILED) ' | head -n 1)"
done

# Several programs: the clean one passes, the others are named in the last line, with the end of
# their console output.
build="$work/mixed"
make_program "$build" clean "$clean_report"
make_program "$build" crash "echo 'BM_Draw started'; kill -SEGV \$\$"
make_program "$build" silent "exit 0"
run_step "$build" 60
expect "several programs" "exit status" 1 "$rc"
expect "several programs" "last line" "benchmarks: 3 programs run, 2 failed: crash_bench silent_bench" \
  "$(printf '%s\n' "$output" | tail -n 1)"
expect "several programs" "crash's output" "  | BM_Draw started" "$(printf '%s\n' "$output" | grep -F '  | BM_Draw')"

# A build without benchmark programs fails the step.
mkdir -p "$work/none/benchmarks"
run_step "$work/none" 60
expect "none built" "exit status" 1 "$rc"
expect "none built" "message" "benchmarks: none built in $work/none/benchmarks" "$output"

[ "$problems" -eq 0 ] && echo "benchmark step: every case as expected"
exit $((problems > 0))
