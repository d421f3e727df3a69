#!/bin/sh
# morvhost window meets bad input with a message and a nonzero status.
host=$1 class=$2 src=$3 work=$4
map=$src/tests/window/affine-map.sys
fail=0
expect_refusal() {
  what=$1; shift
  if "$@" >"$work/out.txt" 2>"$work/err.txt"; then
    echo "accepted: $what"; fail=1
  elif ! grep -q "morvhost:" "$work/err.txt"; then
    echo "no message: $what"; cat "$work/err.txt"; fail=1
  fi
}
expect_refusal "a directory as the class" "$host" window "$work" "$map"
expect_refusal "a missing class" "$host" window "$work/none.so" "$map"
expect_refusal "a flow system" "$host" window "$class" "$src/examples/unit-circle.sys"
expect_refusal "a missing system" "$host" window "$class" "$work/none.sys"
expect_refusal "a directory as the picture" "$host" window "$class" "$map" --png "$work"
echo keep > "$work/keep.png"
expect_refusal "a picture in a missing directory" "$host" window "$class" "$map" --png "$work/no/such/dir.png"
[ "$(cat "$work/keep.png")" = keep ] || { echo "a user's file was touched"; fail=1; }
expect_refusal "a directory as the system" "$host" window "$class" "$work"
expect_refusal "a device as the system" "$host" window "$class" /dev/null
rm -f "$work/pipe.png"
mkfifo "$work/pipe.png"
expect_refusal "a pipe as the picture" "$host" window "$class" "$map" --png "$work/pipe.png"
[ -p "$work/pipe.png" ] || { echo "the pipe was replaced"; fail=1; }
rm -f "$work/pipe.png"
# A file beside the picture whose name a temporary file might take stays as it was.
echo keep > "$work/pic.png.tmp"
"$host" window "$class" "$map" --png "$work/pic.png" >/dev/null 2>&1 || { echo "no picture"; fail=1; }
[ "$(cat "$work/pic.png.tmp")" = keep ] || { echo "a file beside the picture was touched"; fail=1; }
exit $fail
