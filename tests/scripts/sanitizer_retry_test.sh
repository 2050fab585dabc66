#!/usr/bin/env bash
# The sanitizer build's launcher of test programs (tests/sanitizer_retry.sh) over stand-ins that
# write what a sanitized process writes where ASAN_OPTIONS sends its report:
# sanitizer_retry_test.sh LAUNCHER WORK_FOLDER
# Each case checks the launcher's exit status and lines of its output.
set -u
launcher=$1
work=$2
rm -rf "$work"
mkdir -p "$work/reports"
problems=0

# A stand-in test program: prints the test framework's verdict, writes sanitizer reports (its own,
# and a child's under another number) to the log_path in force (the last one) and exits.
cat >"$work/program" <<'EOF'
#!/bin/bash
# program VERDICT STATUS [own REPORT] [child REPORT] [once]: with "once", a second run passes cleanly.
verdict=$1 status=$2
shift 2
if [ "${1:-}" = once ] || [ "${3:-}" = once ] || [ "${5:-}" = once ]; then
  if [ -e "$WORK/ran" ]; then echo '[  PASSED  ] 3 tests.'; exit 0; fi
  touch "$WORK/ran"
fi
path=$(printf '%s\n' "$ASAN_OPTIONS" | tr ':' '\n' | sed -n 's/^log_path=//p' | tail -n 1)
while [ $# -ge 2 ] && [ "$1" != once ]; do
  case $1 in own) pid=$$ ;; child) pid=$(($$ + 100000)) ;; esac
  cat "$WORK/$2" >"$path.$pid"
  shift 2
done
echo "$verdict"
exit "$status"
EOF
chmod +x "$work/program"
printf '%s\n' "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000011" >"$work/error"
printf '%s\n' "x.cpp:3:5: runtime error: signed integer overflow" >"$work/undefined"
printf '%s\n' "Suppressions used:" "      1      16384 libglib-2.0.so" >"$work/suppressions"
printf '%s\n' "Tracer caught signal 11: addr=0x0 pc=0x1 sp=0x2" \
  "==1==LeakSanitizer has encountered a fatal error." >"$work/tracer"

# name | the program's arguments | the launcher's status | a line its output holds ("-": none) |
# whether the run was named as run again
passed='[  PASSED  ] 3 tests.'
failed='[  FAILED  ] 1 test, listed below:'
cases=(
  "passes|$passed 0|0|-|no"
  "a child's error, its test passed|$passed 0 child error|1|== a process this test started reported a sanitizer error (above)|no"
  "a child's undefined behaviour|$passed 0 child undefined|1|x.cpp:3:5: runtime error: signed integer overflow|no"
  "a child's report without an error|$passed 0 child suppressions|0|      1      16384 libglib-2.0.so|no"
  "its own error, shown after its output|$passed 1 own error|1|==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000011|no"
  "a failed test|$failed 1|1|-|no"
  "the tracer crashed after the tests passed|$passed 1 own tracer once|0|== LeakSanitizer's tracer crashed at exit after the tests passed: running once more|yes"
  "the tracer crashed after a test failed|$failed 1 own tracer once|1|-|no"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name arguments status line retried <<<"$row"
  # The verdict line holds spaces: the program's arguments after it split on spaces.
  verdict=${arguments% [0-9]*}
  read -r -a rest <<<"${arguments#"$verdict" }"
  rm -rf "$work/reports"/* "$work/ran" "$work/retries.log"
  output=$(WORK=$work ASAN_OPTIONS="detect_leaks=1:log_path=$work/reports/report" \
           bash "$launcher" "$work/retries.log" "$work/program" "$verdict" "${rest[@]}" 2>&1)
  rc=$?
  named=no
  [ -s "$work/retries.log" ] && named=yes
  if [ "$rc" != "$status" ] || [ "$named" != "$retried" ] ||
     { [ "$line" != - ] && ! printf '%s\n' "$output" | grep -qxF -- "$line"; }; then
    echo "FAIL [$name]: expected status $status, run again: $retried, and the line: $line"
    echo "  got $rc, run again: $named:"
    printf '%s\n' "$output" | sed 's/^/    | /'
    problems=$((problems + 1))
  fi
done

# Where the sanitizers write to standard error (no log_path), the program's status stands.
for status in 0 3; do
  rc=0
  WORK=$work ASAN_OPTIONS=detect_leaks=1 bash "$launcher" "$work/retries.log" "$work/program" "$passed" "$status" \
    >/dev/null 2>&1 || rc=$?
  if [ "$rc" != "$status" ]; then
    echo "FAIL [no log_path, status $status]: got $rc"
    problems=$((problems + 1))
  fi
done

[ "$problems" -eq 0 ] && echo "sanitizer launcher: every verdict as expected"
exit $((problems > 0))
