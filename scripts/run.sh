#!/usr/bin/env bash
# Runs the scene program's main job. Until the scene program exists this runs the layer's tests
# as a self-check of what is built so far.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p out
if [ -x "build/release/garden/vellin-garden" ]; then
  exec build/release/garden/vellin-garden
fi
echo "The scene program is not built yet; running the layer's self-checks instead."
ctest --test-dir build/release -R '^Platform' --output-on-failure
