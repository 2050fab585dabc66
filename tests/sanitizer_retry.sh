#!/usr/bin/env bash
# Runs one test program of the sanitizer build: sanitizer_retry.sh LOG PROGRAM ARGS...
# LeakSanitizer stops every thread of a process at exit to scan for leaks, and its tracer now and
# then crashes in processes that drew through Mesa ("Tracer caught signal 11"). When the tests
# themselves passed and only that crash failed the process, the program runs once more, and the
# test is named in LOG. Any other failure stands.
# Where the test command sends the sanitizers' reports to files (log_path in ASAN_OPTIONS), each run
# reports into a folder of its own beside them: the reports of the program and of every process it
# started are shown after its output, and one that holds an error fails the run, also when the test
# that started its process did not look at how it ended.
set -u
log=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
reports=
if [[ ${ASAN_OPTIONS:-} =~ (^|:)log_path=([^:]+) ]]; then
  reports=${BASH_REMATCH[2]%/*}
fi
# run: the program once, its output and its reports in $out; sets status and run_reports.
run() {
  if [ -n "$reports" ]; then
    # The last log_path of the options is the one in force.
    mkdir -p "$reports"
    run_reports=$(mktemp -d "$reports/run.XXXXXX")
    ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$run_reports/report" \
      UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$run_reports/report" "$@" 2>&1 | tee "$out"
    status=${PIPESTATUS[0]}
    for f in "$run_reports"/*; do
      [ -f "$f" ] && { echo "== sanitizer report ${f##*/}:"; cat "$f"; }
    done | tee -a "$out"
  else
    "$@" 2>&1 | tee "$out"
    status=${PIPESTATUS[0]}
  fi
}
run "$@"
if [ "$status" -ne 0 ] && grep -q "Tracer caught signal" "$out" &&
   grep -q "LeakSanitizer has encountered a fatal error" "$out" &&
   grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "== LeakSanitizer's tracer crashed at exit after the tests passed: running once more"
  echo "$* (exit $status)" >> "$log"
  run "$@"
fi
if [ "$status" -eq 0 ] && [ -n "$reports" ] &&
   grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error: ' "$run_reports"/* 2>/dev/null; then
  echo "== a process this test started reported a sanitizer error (above)"
  status=1
fi
exit "$status"
