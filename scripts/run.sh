#!/usr/bin/env bash
# Runs the scene program's main job: testing mode, headless. It renders fixed frames of 0.04 s of
# scene time and saves three pictures (after 2 s, 4 s and 6 s of scene time) as
# "out/Vellin Garden01.jpg" .. "03.jpg", and its log as "out/Vellin Garden.log". The machine the
# program sees (registry, system folder) lives in out/root and is made fresh for each run; the rest of
# out/ (a garden preview, say) is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
program="$PWD/build/release/garden/vellin-garden"
if [ ! -x "$program" ]; then
  echo "The scene program is not built: run 'bash scripts/build.sh release' first." >&2
  exit 1
fi
rm -rf out/root out/"Vellin Garden"*.jpg out/"Vellin Garden.log"
mkdir -p out/root
cd out
status=0
VELLIN_ROOT="$PWD/root" "$program" "/TESTINGMODE=3,2,2" || status=$?
log="root/windows/system32/Vellin Garden.log"
[ -f "$log" ] && cp "$log" "Vellin Garden.log"
echo "Scene program exit code: $status"
ls -1 "Vellin Garden"* 2>/dev/null || true
exit "$status"
