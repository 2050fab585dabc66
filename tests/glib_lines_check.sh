#!/usr/bin/env bash
# Runs one test program and fails it where GLib or GStreamer reported a misuse in it or in a process
# it started: a line "GStreamer-CRITICAL **: ...", "GLib-GObject-CRITICAL **: ..." (a failed check of
# a call's arguments or state), or an error's, whatever its domain; warnings pass.
# glib_lines_check.sh PROGRAM ARGS... (PROGRAM may be the sanitizer build's launcher with its own).
# Every process that can start GStreamer writes GLib's lines to a file of its own in a folder of
# this run (VELLIN_TEST_GLIB_LOG, read by the layer at start), also where a test keeps that
# process's standard error to itself; the program's own output is looked at as well. Those lines
# are shown after the output, and a run whose tests passed fails with them.
set -u
lines=$(mktemp -d)
out=$(mktemp)
trap 'rm -rf "$lines" "$out"' EXIT
VELLIN_TEST_GLIB_LOG=$lines/glib "$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
# A line each, in the order found, the files' first: the output holds the same lines again.
mapfile -t found < <(cat "$lines"/glib.* "$out" 2>/dev/null | grep -aE '(^|[- ])(CRITICAL|ERROR) \*\*: ' |
                     awk '!seen[$0]++')
if [ ${#found[@]} -gt 0 ]; then
  echo "== GLib reported a misuse in this test program or a process it started:"
  printf '  %s\n' "${found[@]}"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
