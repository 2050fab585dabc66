#!/usr/bin/env bash
# The checks that run a program through tests/scripts/expect_exit.sh: it passes a command that ends
# with the status wanted and prints a line for every pattern, and fails every other end, saying why
# (a sanitizer's report also where ASAN_OPTIONS sends it to a file):
# expect_exit_test.sh EXPECT_EXIT
set -u
expect_exit=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ulimit -c 0
problems=0

# name | arguments before the command (one a line) | the command's script | expect_exit's status |
# its last line ("-": any)
cases=(
  "status and every pattern|1
^gardenmaker: .* is damaged\$
--and
^second line\$|echo 'gardenmaker: main.cpp is damaged'; echo 'second line'; exit 1|0|-"
  "a wrong status|0
damaged|echo damaged; exit 3|1|expected exit status 0, got 3"
  "a status of 0 where a refusal is wanted|1
damaged|echo damaged|1|expected exit status 1, got 0"
  "the first pattern missing|0
^first\$
--and
^second\$|echo second|1|no line of the output matches: ^first\$"
  "a pattern after --and missing|0
^first\$
--and
^second\$
--and
^third\$|echo first; echo third|1|no line of the output matches: ^second\$"
  "a sanitizer's error|0
done|echo done; echo '==42==ERROR: AddressSanitizer: heap-use-after-free on address 0x1' >&2|1|a sanitizer reported an error"
  "undefined behaviour|0
done|echo 'x.cpp:3:5: runtime error: signed integer overflow' >&2; echo done|1|a sanitizer reported an error"
  "a sanitizer's error in its report file|0
done|echo done; echo '==42==ERROR: AddressSanitizer: heap-use-after-free' >\"\$REPORTS.\$\$\"|1|a sanitizer reported an error"
  "a report file without an error|0
done|echo done; echo 'Suppressions used:' >\"\$REPORTS.\$\$\"|0|-"
  "a crash after the patterns|0
done|echo done; kill -SEGV \$\$|1|expected exit status 0, got 139"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -d '' name arguments script status last <<<"$row"
  last=${last%$'\n'}
  mapfile -t args <<<"$arguments"
  output=$(REPORTS=$work/report ASAN_OPTIONS="detect_leaks=1:log_path=$work/report" \
           bash "$expect_exit" "${args[@]}" sh -c "$script" 2>&1)
  rc=$?
  got=$(printf '%s\n' "$output" | tail -n 1)
  if [ "$rc" != "$status" ] || { [ "$last" != - ] && [ "$got" != "$last" ]; }; then
    echo "FAIL [$name]: expected status $status and last line: $last"
    echo "  got $rc:"
    printf '%s\n' "$output" | sed 's/^/    | /'
    problems=$((problems + 1))
  fi
done

[ "$problems" -eq 0 ] && echo "expect_exit: every verdict as expected"
exit $((problems > 0))
