#!/usr/bin/env bash
# Runs a command that has to end in a known way:
#   expect_exit.sh STATUS PATTERN [--and PATTERN]... COMMAND ARGS...
# Passes when the command ends with exactly STATUS, each PATTERN (an extended regular expression)
# matches a line of its output, and no sanitizer reported an error; a crash is none of these.
set -u
want=$1
patterns=("$2")
shift 2
while [ "${1:-}" = --and ]; do
  patterns+=("$2")
  shift 2
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1 &
pid=$!
wait "$pid"
status=$?
output=$(cat "$out")
# Where the sanitizers write to files (log_path in ASAN_OPTIONS, as under the test command; the last
# one is in force), the command's report is "<log_path>.<pid>".
logs=$(printf '%s\n' "${ASAN_OPTIONS:-}" | tr ':' '\n' | sed -n 's/^log_path=//p' | tail -n 1)
if [ -n "$logs" ] && [ -f "$logs.$pid" ]; then
  output+=$'\n'$(cat "$logs.$pid")
fi
printf '%s\n' "$output"
if [ "$status" -ne "$want" ]; then
  echo "expected exit status $want, got $status"
  exit 1
fi
for pattern in "${patterns[@]}"; do
  if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
    echo "no line of the output matches: $pattern"
    exit 1
  fi
done
if printf '%s\n' "$output" | grep -Eq 'ERROR: [A-Za-z]+Sanitizer|runtime error: '; then
  echo "a sanitizer reported an error"
  exit 1
fi
