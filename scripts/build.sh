#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|asan] [programs|all|fuzz]
#   programs (the default): the scene program, the screensaver module, the build-time tools and
#                           the content they carry;
#   all:                    also every test program and benchmark (scripts/test.sh builds this),
#                           and in the sanitizer build the libFuzzer targets (tests/fuzz);
#   fuzz:                   the sanitizer build's libFuzzer targets alone.
# Build folders: build/release, build/asan.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
what=${2:-programs}
jobs=${VELLIN_JOBS:-$(nproc)}
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # With clang, which libFuzzer needs: the fuzz targets are built here beside the tests, and gcc
  # (the plain build) and clang both check the project's sources for warnings. Libraries batch
  # otherwise than in the plain build, so their files meet other neighbours. Test programs keep the
  # plain build's batches: their order of registration decides which tests share a CTest shard,
  # and both builds run the same shards.
  asan) flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
               -DVELLIN_SANITIZE=ON -DVELLIN_FUZZ=ON -DVELLIN_BUILD_BENCHMARKS=OFF
               -DVELLIN_UNITY_BATCH_SIZE=12) ;;
  *) echo "unknown configuration: $config (release or asan)" >&2; exit 2 ;;
esac
# A build folder configured with another compiler (the sanitizer build was once made with gcc)
# starts again: CMake cannot change the compiler of a configured folder.
if [ "$config" = asan ] && [ -f "build/$config/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "build/$config/CMakeCache.txt"; then
  rm -rf "build/$config"
fi
# VELLIN_WERROR=ON (scripts/test.sh sets it) makes any warning in the project's sources an error.
flags+=(-DVELLIN_WERROR="${VELLIN_WERROR:-OFF}")
case "$what" in
  programs) targets=(--target programs) ;;
  all) targets=() ;;
  fuzz) [ "$config" = asan ] || { echo "the fuzz targets are in the asan build" >&2; exit 2; }
        targets=(--target fuzz_targets) ;;
  *) echo "unknown build: $what (programs, all or fuzz)" >&2; exit 2 ;;
esac
# A compiler cache, where the machine has one, serves later builds and several checkouts of the tree.
if command -v ccache >/dev/null; then flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$config" -j "$jobs" "${targets[@]}"
