#!/usr/bin/env bash
# scripts/run-fuzz.sh over stand-in targets: one that passes, one that crashes, one that hangs.
# The crash and the hang fail the step and are named with the crash's report; the seeds stay as
# they were.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- run-fuzz.sh said:"; cat "$work/out.txt"; exit 1; }

mkdir -p "$work/build/tests/fuzz" "$work/seeds/good"
echo seed >"$work/seeds/good/one"
# Like libFuzzer: the first folder named takes new inputs, the others are only read.
cat >"$work/build/tests/fuzz/good_fuzz" <<'FAKE'
#!/usr/bin/env bash
dirs=()
for a in "$@"; do case "$a" in -*) ;; *) dirs+=("$a") ;; esac; done
echo "${dirs[*]}" >"$(dirname "$0")/good.dirs"
echo new >"${dirs[0]}/found"
echo "stat::number_of_executed_units: 42"
FAKE
cat >"$work/build/tests/fuzz/crash_fuzz" <<'FAKE'
#!/usr/bin/env bash
echo "==1==ERROR: AddressSanitizer: SEGV on unknown address 0x000000000000 (pc 0x1 bp 0x2)"
echo "    #0 0x1 in ReadThing thing.cpp:12"
exit 1
FAKE
printf '#!/usr/bin/env bash\nexec sleep 60\n' >"$work/build/tests/fuzz/hang_fuzz"
# Not a target: only executables named *_fuzz are.
echo "not a target" >"$work/build/tests/fuzz/notes_fuzz"
chmod +x "$work/build/tests/fuzz/"{good,crash,hang}_fuzz

run() {
  VELLIN_FUZZ_SEEDS="$work/seeds" VELLIN_FUZZ_TIMEOUT=2 VELLIN_JOBS=2 \
    bash "$root/scripts/run-fuzz.sh" "$work/build" >"$work/out.txt" 2>&1
}

run && fail "the step passed with a crashing and a hanging target"
[ "$(tail -n 1 "$work/out.txt")" = "fuzz: 3 targets run, 2 failed: crash_fuzz hang_fuzz" ] ||
  fail "the last line does not name the failed targets"
grep -q '^FAILED crash_fuzz (.*): exit status 1, ERROR: AddressSanitizer: SEGV on unknown address' "$work/out.txt" ||
  fail "the crash's cause is not given"
grep -q '^  | .*#0 0x1 in ReadThing thing.cpp:12' "$work/out.txt" || fail "the crash's report is not shown"
grep -q '^FAILED hang_fuzz (.*): no end after 2s' "$work/out.txt" || fail "the hang is not reported"
grep -q '^ok     good_fuzz (.*, 42 inputs)' "$work/out.txt" || fail "the passing target is not reported"
# The seeds were read after the run's own corpus folder, and nothing was written among them.
read -r corpus seeds <"$work/build/tests/fuzz/good.dirs"
[ "$seeds" = "$work/seeds/good" ] || fail "the seeds were not given to the target"
[ "$corpus" != "$seeds" ] && [ -f "$corpus/found" ] || fail "new inputs did not go to a corpus of the run's own"
[ "$(ls "$work/seeds/good")" = "one" ] || fail "the seeds folder changed"

rm "$work/build/tests/fuzz/"{crash,hang}_fuzz
run || fail "the step failed with only a passing target"
[ "$(tail -n 1 "$work/out.txt")" = "fuzz: 1 targets run, none failed" ] || fail "the last line is wrong"
echo "run-fuzz.sh: failures named, passes counted"
