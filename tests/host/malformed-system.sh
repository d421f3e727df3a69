#!/bin/sh
# morvhost refuses a malformed system file with a message naming the line and
# a nonzero exit status.
# usage: malformed-system.sh MORVHOST MODULE WORKDIR
set -u
file="$3/malformed.sys"
printf 'state x\nparam a\nrhs x = x +* a\nfree a\n' > "$file"
output=$("$1" run "$2" "$file" 2>&1)
status=$?
echo "$output"
if [ "$status" -eq 0 ]; then echo "exit status 0 for a malformed file"; exit 1; fi
case "$output" in
  *"malformed.sys:3: "*) exit 0 ;;
  *) echo "the message does not name line 3"; exit 1 ;;
esac
