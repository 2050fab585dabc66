#!/usr/bin/env bash
# Runs one test program of the sanitizer build: sanitizer_retry.sh LOG PROGRAM ARGS...
# LeakSanitizer stops every thread of a process at exit to scan for leaks, and its tracer now and
# then crashes in processes that drew through Mesa ("Tracer caught signal 11"). When the tests
# themselves passed and only that crash failed the process, the program runs once more, and the
# test is named in LOG. Any other failure stands.
set -u
log=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && grep -q "Tracer caught signal" "$out" &&
   grep -q "LeakSanitizer has encountered a fatal error" "$out" &&
   grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "== LeakSanitizer's tracer crashed at exit after the tests passed: running once more"
  echo "$* (exit $status)" >> "$log"
  "$@"
  status=$?
fi
exit "$status"
