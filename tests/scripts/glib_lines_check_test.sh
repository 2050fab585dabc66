#!/usr/bin/env bash
# The test programs' launcher that fails a run where GLib reported a misuse (tests/glib_lines_check.sh),
# over a stand-in program that writes GLib's lines to its standard error, or to its file of them only
# (as a child does whose standard error its test keeps): glib_lines_check_test.sh LAUNCHER WORK_FOLDER
# Each case checks the launcher's exit status and the lines it shows after the program's output.
set -u
launcher=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
problems=0

# program STATUS [stderr|file LINE]...: each LINE to its standard error, or to the file of GLib's
# lines that a process of another number writes where VELLIN_TEST_GLIB_LOG asks; then a passing
# test framework's verdict, and the status.
cat >"$work/program" <<'EOF'
#!/bin/bash
status=$1
shift
while [ $# -ge 2 ]; do
  case $1 in
    stderr) printf '%s\n' "$2" >&2 ;;
    file) printf '\n%s\n' "$2" >>"$VELLIN_TEST_GLIB_LOG.$(($$ + 100000))" ;;
  esac
  shift 2
done
echo '[  PASSED  ] 3 tests.'
exit "$status"
EOF
chmod +x "$work/program"

critical="(vellin-garden:4242): GStreamer-CRITICAL **: 12:00:00.000: gst_mini_object_unref: assertion 'GST_MINI_OBJECT_REFCOUNT_VALUE (mini_object) > 0' failed"
gobject="(Audio_tests:4243): GLib-GObject-CRITICAL **: 12:00:00.001: g_object_unref: assertion 'G_IS_OBJECT (object)' failed"
nodomain="(Audio_tests:4244): ** CRITICAL **: 12:00:00.002: a check without a domain failed"
warning="(Audio_tests:4245): GStreamer-WARNING **: 12:00:00.003: Failed to load plugin 'libgstx.so'"
heading="== GLib reported a misuse in this test program or a process it started:"

# name | the program's arguments, "|" between them as "^" | the launcher's status | the lines shown
# after the program's verdict, ";" between them
cases=(
  "nothing reported|0|0|"
  "its own critical on its standard error|0^stderr^$critical|1|$heading;  $critical"
  "a child's critical, its standard error kept by the test|0^file^$gobject|1|$heading;  $gobject"
  "a critical without a domain|0^stderr^$nodomain|1|$heading;  $nodomain"
  "a line in the file and on standard error, shown once|0^file^$critical^stderr^$critical|1|$heading;  $critical"
  "a warning only|0^stderr^$warning^file^$warning|0|"
  "a failed run keeps its status|3^file^$critical|3|$heading;  $critical"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name arguments status shown <<<"$row"
  IFS='^' read -r -a args <<<"$arguments"
  output=$(bash "$launcher" "$work/program" "${args[@]}" 2>&1)
  rc=$?
  got=$(printf '%s\n' "$output" | sed -n '/^\[  PASSED  \]/,$p' | sed 1d | paste -sd ';')
  if [ "$rc" != "$status" ] || [ "$got" != "$shown" ]; then
    echo "FAIL [$name]: expected status $status and the lines"
    echo "    $shown"
    echo "  got $rc and"
    echo "    $got"
    printf '%s\n' "$output" | sed 's/^/    | /'
    problems=$((problems + 1))
  fi
done

# The lines' folder is the run's own and goes with it.
seen=$(bash "$launcher" sh -c 'echo "$VELLIN_TEST_GLIB_LOG"' 2>&1)
if [ -z "$seen" ] || [ -e "$(dirname "$seen")" ]; then
  echo "FAIL [the run's folder]: VELLIN_TEST_GLIB_LOG was \"$seen\", its folder left: $( [ -e "$(dirname "$seen")" ] && echo yes || echo no)"
  problems=$((problems + 1))
fi

[ "$problems" -eq 0 ] && echo "GLib lines check: every verdict as expected"
exit $((problems > 0))
