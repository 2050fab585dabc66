#!/usr/bin/env bash
# Measures the promises that the tests only guard against hangs (tests/support/time_scale.h) and
# prints the figures for a person to read: scripts/measure.sh [build folder, default build/release].
# It fails only when a figure could not be taken, never because one is slow.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out="$build/measure"
rm -rf "$out"
mkdir -p "$out"
status=0
# Runs the benchmarks of one program that the filter names; a run that fails or a benchmark that
# reports an error is a figure not taken.
measure() {
  local program=$1 filter=$2 name
  name=$(basename "$program")
  if ! timeout --kill-after=10 120 "$build/benchmarks/$program" --benchmark_filter="$filter" \
    --benchmark_color=false --benchmark_counters_tabular=false --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >"$out/$name.txt" 2>&1 ||
    grep -q '"error_occurred": true' "$out/$name.json"; then
    echo "measure: $name did not give its figures:"
    tail -n 20 "$out/$name.txt" | sed 's/^/  /'
    status=1
    return
  fi
  # The benchmarks' own lines, without the table's head.
  grep -E '^BM_' "$out/$name.txt" | sed 's/^/  /'
}
echo "A file the filter graph refuses, promised within 2 s (0: a small file without sound, 1: one"
echo "whose reads block, refused at the probe's bound), a damaged WAVE entry's cost, and a damaged"
echo "Ogg entry's (a broken-off file whose open reads 64 MB before it is refused):"
measure audio_bench '^BM_(RefusedFile/[01]|DamagedWaveEntry|OpenBrokenOffOgg/1)(/|$)'
echo "A MIDI entry's turn, its processor time beside its real time: a plain 2 s piece (0), 2 s of an"
echo "hour's rest (1), a delta time of hours (2), 100 MB of notes (3), 1,000 notes at once (4) and"
echo "100,000 (5), and one while no instrument set is installed (6); 2, 3, 5 and 6 are refused at"
echo "their open:"
measure midi_bench '^BM_MidiTurn/'
echo "The scene program with ten damaged entries and one that blocks, beside a plain start: the"
echo "longest time between two frames, and the end's steps done after a signal's arrival (promised"
echo "within 2 s), by the program's own clock:"
measure playlist_bench '^BM_FramesWithDamagedAndBlockedEntries'
exit $status
