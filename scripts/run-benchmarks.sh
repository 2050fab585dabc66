#!/usr/bin/env bash
# Runs every benchmark program of a build once, each benchmark for a minimal time, to see that each
# one runs through: scripts/run-benchmarks.sh [build folder, default build/release]
# A program that exits non-zero, crashes, hangs or reports an error in a benchmark fails the step;
# the last line says how many programs ran and names the ones that failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/step-verdict.sh
build=${1:-build/release}
# Seconds a benchmark runs at least (1.7 takes seconds as a decimal number).
min_time=${VELLIN_BENCHMARK_MIN_TIME:-0.001}
# A program that takes longer than this is taken for hung.
limit=${VELLIN_BENCHMARK_TIMEOUT:-300}
# The benchmarks of a fixed iteration count run one iteration (benchmarks/check_run.h).
export VELLIN_BENCHMARK_CHECK=1
out="$build/benchmark-runs"
rm -rf "$out"
mkdir -p "$out"
shopt -s nullglob
programs=("$build"/benchmarks/*_bench)
if [ ${#programs[@]} -eq 0 ]; then
  echo "benchmarks: none built in $build/benchmarks" >&2
  exit 1
fi
for program in "${programs[@]}"; do
  name=$(basename "$program")
  start=$(date +%s.%N)
  timeout --kill-after=10 "$limit" "$program" --benchmark_min_time="$min_time" --benchmark_color=false \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.txt" 2>&1
  rc=$?
  seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  # The JSON report holds one entry per benchmark run; an error is an entry with "error_occurred".
  errors=$(grep -c '"error_occurred": true' "$out/$name.json" 2>/dev/null)
  # The console's word for it as well.
  [ "${errors:-0}" -gt 0 ] || errors=$(grep -c 'ERROR OCCURRED' "$out/$name.txt")
  why=""
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    why="no end after ${limit}s"
  elif [ "$rc" -ne 0 ]; then
    why="exit status $rc"
  elif [ ! -s "$out/$name.json" ]; then
    why="no report"
  elif [ "${errors:-0}" -gt 0 ]; then
    why="$errors benchmark(s) reported an error"
  fi
  step_verdict "$name" "$seconds" "$why" "$out/$name.txt" 20
done
step_summary benchmarks "${#programs[@]}" programs
