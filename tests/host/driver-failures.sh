#!/bin/sh
# morvhost meets what it cannot use with a message and a nonzero exit status:
# a run that computes no point, module names that are no path to a module
# (never searched for), and a system file that is a directory or a device.
# usage: driver-failures.sh MORVHOST FIXTURE_CURVE_MODULE EXAMPLE_SYS WORKDIR
set -u
morvhost=$1 module=$2 example=$3 work=$4
failures=0

# expect STATUS TEXT COMMAND...: the exit status and a part of the output.
expect() {
  want_status=$1 want_text=$2
  shift 2
  output=$(cd "$work" && timeout 60 "$@" 2>&1)
  status=$?
  case "$output" in
    *"$want_text"*) text_ok=1 ;;
    *) text_ok=0 ;;
  esac
  if [ "$status" -ne "$want_status" ] || [ "$text_ok" -ne 1 ]; then
    echo "FAILED: $* -> status $status (want $want_status), output:"
    echo "$output"
    echo "(wanted the text: $want_text)"
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/adir"
# No equilibrium at all: the start point cannot be corrected onto a curve.
printf 'state x\nparam a\nrhs x = x^2 + a^2 + 1\nstart x=0 a=0\nfree a\n' > "$work/nostart.sys"

expect 1 "the curve module did not start, so no point was computed" \
  "$morvhost" run "$module" "$work/nostart.sys"
expect 0 "Run finished" "$morvhost" run "$module" "$example"
expect 1 "no module path given" "$morvhost" load ""
expect 1 "no module path given" "$morvhost" run "" "$example"
# A bare name is a path in the current directory, not a search of the system.
expect 1 "cannot load module 'libm.so.6': No such file or directory" "$morvhost" load libm.so.6
expect 1 "cannot load module 'adir': it is a directory" "$morvhost" load adir
expect 1 "cannot load module '/dev/null': it is not a regular file" "$morvhost" load /dev/null
expect 1 "adir: not a regular file" "$morvhost" run "$module" adir
expect 1 "/dev/zero: not a regular file" "$morvhost" run "$module" /dev/zero
expect 1 "missing.sys: cannot open the file" "$morvhost" run "$module" missing.sys

[ "$failures" -eq 0 ]
