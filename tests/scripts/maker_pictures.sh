#!/usr/bin/env bash
# Runs the garden maker into a fresh folder and checks the pictures it has to write there:
#   maker_pictures.sh CHECKER FOLDER PICTURE... -- STATUS PATTERN [--and PATTERN]... MAKER ARGS...
# The maker's run is judged by expect_exit.sh (STATUS onwards), the pictures by CHECKER
# (tests/helpers/maker_pictures). Without the OpenGL renderer it ends with 77 (skipped) before
# the maker runs, or fails under VELLIN_REQUIRE_RENDERER.
set -u
checker=$1
folder=$2
shift 2
pictures=()
while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
  pictures+=("$1")
  shift
done
shift
"$checker" --renderer || exit $?
rm -rf "$folder"
bash "$(dirname "$0")/expect_exit.sh" "$@" || exit 1
cd "$folder" || exit 1
"$checker" "${pictures[@]}"
