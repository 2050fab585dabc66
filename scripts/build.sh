#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|asan|fuzz] [programs|all]
#   programs (the default): the scene program, the screensaver module, the build-time tools and
#                           the content they carry;
#   all:                    also every test program and benchmark (scripts/test.sh builds this).
# fuzz builds only the fuzz targets, whatever the second word.
# Build folders: build/release, build/asan, build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
what=${2:-programs}
[ "$config" != fuzz ] || what=fuzz
jobs=${VELLIN_JOBS:-$(nproc)}
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # Libraries batch otherwise than in the plain build, so their files meet other neighbours. Test
  # programs keep the plain build's batches: their order of registration decides which tests share
  # a CTest shard, and both builds run the same shards.
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DVELLIN_SANITIZE=ON -DVELLIN_BUILD_BENCHMARKS=OFF
               -DVELLIN_UNITY_BATCH_SIZE=12) ;;
  # The libFuzzer targets (tests/fuzz) and the libraries they link, with clang, under the
  # sanitizers, optimised a little: the targets run over many inputs.
  fuzz) flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
               -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DVELLIN_SANITIZE=ON -DVELLIN_FUZZ=ON
               -DVELLIN_BUILD_TESTS=OFF -DVELLIN_BUILD_BENCHMARKS=OFF) ;;
  *) echo "unknown configuration: $config (release, asan or fuzz)" >&2; exit 2 ;;
esac
# VELLIN_WERROR=ON (scripts/test.sh sets it) makes any warning in the project's sources an error.
flags+=(-DVELLIN_WERROR="${VELLIN_WERROR:-OFF}")
case "$what" in
  programs) targets=(--target programs) ;;
  fuzz) targets=(--target fuzz_targets) ;;
  all) targets=() ;;
  *) echo "unknown build: $what (programs or all)" >&2; exit 2 ;;
esac
# A compiler cache, where the machine has one, serves later builds and several checkouts of the tree.
if command -v ccache >/dev/null; then flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$config" -j "$jobs" "${targets[@]}"
