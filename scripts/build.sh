#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|asan] (default release).
# Build folders: build/release, build/asan.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
jobs=${VELLIN_JOBS:-$(nproc)}
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DVELLIN_SANITIZE=ON -DVELLIN_BUILD_BENCHMARKS=OFF) ;;
  *) echo "unknown configuration: $config (release or asan)" >&2; exit 2 ;;
esac
# A compiler cache, where the machine has one, serves several checkouts of the tree.
if command -v ccache >/dev/null; then flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$config" -j "$jobs"
