#!/bin/sh
# morvhost integrate refuses what it cannot run with a message and a nonzero
# exit status, and leaves the files it was given as they were.
# usage: integrate-cli.sh MORVHOST MODULE WORKDIR
set -u
host=$1 module=$2 dir=$3
fail() { echo "$1"; exit 1; }
expect_refusal() {  # what, expected text, arguments...
  what=$1 text=$2; shift 2
  output=$("$host" integrate "$@" 2>&1) && fail "$what: exit status 0"
  case "$output" in *"$text"*) ;; *) fail "$what: no message '$text' in: $output" ;; esac
}
mkdir -p "$dir/cli"
printf 'state u\nrhs u = u_xx +* u\n' > "$dir/cli/malformed.pde"
cp "$dir/cli/malformed.pde" "$dir/cli/copy.pde"
expect_refusal "malformed file" "malformed.pde:2: " "$module" "$dir/cli/malformed.pde"
cmp -s "$dir/cli/malformed.pde" "$dir/cli/copy.pde" || fail "the file was changed"
expect_refusal "directory" "not a regular file" "$module" "$dir/cli"
expect_refusal "missing file" "cannot open" "$module" "$dir/cli/none.pde"
expect_refusal "device" "not a regular file" "$module" /dev/zero
# A run that cannot reach its end: an explicit step far beyond the stability
# limit of u_t = u_xx on 20 intervals.
printf 'state u\nrhs u = u_xx\nbc0 u = u\nbc1 u = u\nmesh uniform 0 1 20\nstart u = x*(1-x)\ninterval 1000\nstep 0.1\n' \
  > "$dir/cli/unstable.pde"
expect_refusal "blow-up" "did not reach the end" "$(dirname "$module")/pdeexplicit.so" "$dir/cli/unstable.pde"
expect_refusal "not a module" "cannot load module" "$dir/cli/copy.pde" "$dir/cli/unstable.pde"
echo "all refusals as expected"
