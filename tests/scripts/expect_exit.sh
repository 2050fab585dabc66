#!/usr/bin/env bash
# Runs a command that has to fail in a known way: expect_exit.sh STATUS PATTERN COMMAND ARGS...
# Passes when the command ends with exactly STATUS, a line of its output matches the extended
# regular expression PATTERN, and no sanitizer reported an error; a crash is none of these.
set -u
want=$1
pattern=$2
shift 2
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne "$want" ]; then
  echo "expected exit status $want, got $status"
  exit 1
fi
if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
  echo "no line of the output matches: $pattern"
  exit 1
fi
if printf '%s\n' "$output" | grep -Eq 'ERROR: [A-Za-z]+Sanitizer|runtime error: '; then
  echo "a sanitizer reported an error"
  exit 1
fi
