# The verdict lines of a step that runs a build's programs one by one (scripts/run-benchmarks.sh,
# scripts/run-fuzz.sh); sourced.
step_failed=()

# step_verdict NAME SECONDS WHY LOG TAIL [NOTE]: "ok     NAME (SECONDSs[, NOTE])" when WHY is empty,
# else "FAILED NAME (SECONDSs): WHY" and the last TAIL lines of LOG; a failed NAME is kept for the
# summary.
step_verdict() {
  if [ -n "$3" ]; then
    echo "FAILED $1 ($2s): $3"
    tail -n "$5" "$4" | sed 's/^/  | /'
    step_failed+=("$1")
  else
    echo "ok     $1 ($2s${6:+, $6})"
  fi
}

# step_summary STEP COUNT WHAT: "STEP: COUNT WHAT run, none failed", or how many failed and their
# names, and then a status of 1.
step_summary() {
  if [ ${#step_failed[@]} -gt 0 ]; then
    echo "$1: $2 $3 run, ${#step_failed[@]} failed: ${step_failed[*]}"
    return 1
  fi
  echo "$1: $2 $3 run, none failed"
}
