#!/bin/bash
# ./run demo builds only what the example runs: the targets it names are the
# programs and modules of scripts/demo, each a target of the build, none a
# test program.
# usage: demo-targets.sh SOURCE_DIR BUILD_DIR
set -u
source <(sed -n '/^demo_targets()/,/^}/p' "$1/run")
cd "$1" || exit 1
targets=$(demo_targets)
known=$(cat "$2/targets.txt")
status=0
[ -n "$targets" ] || { echo "no demo targets"; status=1; }
for t in $targets; do
  echo "$known" | grep -qx "$t" || { echo "not a target of the build: $t"; status=1; }
  case "$t" in *test*|*bench*) echo "a test or benchmark program: $t"; status=1 ;; esac
done
grep -q -- '--target $(demo_targets)' "$1/run" || { echo "./run demo builds more"; status=1; }
echo "demo targets:" $targets
exit $status
