#!/usr/bin/env bash
# Runs every libFuzzer target of a build over its seeds and then for a few seconds more:
#   scripts/run-fuzz.sh [build folder, default build/asan]
# A target that crashes, leaks, times out on an input, exits non-zero or hangs fails the step; the
# last line says how many targets ran and names the ones that failed. The seeds are read, never
# written: new inputs go to a corpus folder of the run's own.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/step-verdict.sh
build=${1:-build/asan}
# Seconds each target mutates inputs after its seeds.
seconds=${VELLIN_FUZZ_SECONDS:-5}
# Seconds one input may take before libFuzzer reports it as a timeout (the surface's long thin
# grid seed takes seconds on a loaded machine).
input_limit=${VELLIN_FUZZ_INPUT_TIMEOUT:-120}
# A target that takes longer than this in all is taken for hung.
limit=${VELLIN_FUZZ_TIMEOUT:-300}
# Targets run side by side, one a core.
jobs=${VELLIN_JOBS:-$(nproc)}
seeds=${VELLIN_FUZZ_SEEDS:-tests/fuzz/seeds}
out="$build/fuzz-runs"
rm -rf "$out"
mkdir -p "$out"
shopt -s nullglob
programs=()
for p in "$build"/tests/fuzz/*_fuzz; do
  [ -f "$p" ] && [ -x "$p" ] && programs+=("$p")
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "fuzz: no targets built in $build/tests/fuzz" >&2
  exit 1
fi

# One target: its log in $out/<name>.txt, its verdict in $out/<name>.result (empty when it passed).
run_one() {
  local program=$1 name corpus seed_dir start rc why=""
  name=$(basename "$program")
  corpus="$out/$name.corpus"
  mkdir -p "$corpus"
  seed_dir="$seeds/${name%_fuzz}"
  local dirs=("$corpus")
  [ -d "$seed_dir" ] && dirs+=("$seed_dir")
  start=$(date +%s.%N)
  # The first folder takes the new inputs; a crashing input lands in $out as <name>-crash-<hash>.
  timeout --kill-after=10 "$limit" "$program" -max_total_time="$seconds" -timeout="$input_limit" \
    -print_final_stats=1 -artifact_prefix="$out/$name-" "${dirs[@]}" >"$out/$name.txt" 2>&1
  rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    why="no end after ${limit}s"
  elif [ "$rc" -ne 0 ]; then
    why="exit status $rc"
    # libFuzzer's and the sanitizers' own word for it.
    local what
    what=$(grep -m1 -oE '(ERROR|WARNING): (libFuzzer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer): [^(]*|runtime error: .*' \
           "$out/$name.txt" | head -c 200)
    [ -z "$what" ] || why="$why, $what"
  fi
  local runs
  runs=$(grep -m1 -oE 'stat::number_of_executed_units: [0-9]+' "$out/$name.txt" | grep -oE '[0-9]+$')
  local took
  took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  printf '%s\n' "$why" >"$out/$name.result"
  printf '%s\n' "$took ${runs:-0}" >"$out/$name.took"
}

running=0
for program in "${programs[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_one "$program" &
  running=$((running + 1))
done
wait

for program in "${programs[@]}"; do
  name=$(basename "$program")
  why=$(cat "$out/$name.result" 2>/dev/null || echo "no result")
  read -r took runs <"$out/$name.took" 2>/dev/null || { took=?; runs=0; }
  step_verdict "$name" "$took" "$why" "$out/$name.txt" 30 "$runs inputs"
done
step_summary fuzz "${#programs[@]}" targets
