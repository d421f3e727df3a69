#!/bin/sh
# morvhost orbit refuses what it cannot run with a message and a nonzero exit
# status, and leaves the user's files as they were.
# usage: orbit-cli.sh MORVHOST MODULEDIR EXAMPLEDIR WORKDIR
set -u
host=$1 modules=$2 examples=$3 work=$4
failed=0
expect_refusal() {  # what, pattern, command...
  what=$1 pattern=$2
  shift 2
  output=$("$@" 2>&1)
  status=$?
  if [ "$status" -eq 0 ]; then echo "FAIL $what: exit status 0"; failed=1; return; fi
  case "$output" in
    *"$pattern"*) echo "ok   $what" ;;
    *) echo "FAIL $what: no '$pattern' in: $output"; failed=1 ;;
  esac
}
printf 'orbit map\nstate x\nrhs x = x +* 1\n' > "$work/malformed.orb"
cp "$work/malformed.orb" "$work/malformed.copy"
expect_refusal "malformed file" "malformed.orb:3: " "$host" orbit "$modules/maporbit.so" "$work/malformed.orb"
cmp -s "$work/malformed.orb" "$work/malformed.copy" || { echo "FAIL the file was changed"; failed=1; }
expect_refusal "directory" "not a regular file" "$host" orbit "$modules/maporbit.so" "$work"
expect_refusal "device" "not a regular file" "$host" orbit "$modules/maporbit.so" /dev/zero
expect_refusal "missing file" "cannot open the file" "$host" orbit "$modules/maporbit.so" "$work/none.orb"
expect_refusal "other kind of module" "describes a delay orbit" \
  "$host" orbit "$modules/maporbit.so" "$examples/delay-decay.orb"
expect_refusal "not an orbit module" "exports no orbit type" \
  "$host" orbit "$modules/flowfold.so" "$examples/logistic.orb"
printf 'orbit delay\nstate x\ndelayed xd = x(t-1)\nrhs x = -xd\nhistory t=-0.5 x=1\nhistory t=0 x=1\nnmesh 11\ntend 1\n' > "$work/short.orb"
expect_refusal "history shorter than the delay" \
  "The left mesh point must correspond to the maximal delay" \
  "$host" orbit "$modules/delayorbit.so" "$work/short.orb"
printf 'orbit dae\nstate x\nrhs x = -x\ntend 1\nderivatives none\n' > "$work/nojac.orb"
expect_refusal "dae without Jacobian" "Analytical Jacoby matrix is undefined." \
  "$host" orbit "$modules/daeorbit.so" "$work/nojac.orb"
exit $failed
