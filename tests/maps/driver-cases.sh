#!/bin/sh
# The driver on a table of files: each file of CASEDIR is one case and says
# in its leading comments how it is run and what must come of it:
#   # command: run mapflip        the driver command and module (MODULEDIR/NAME.so),
#                                 run with --csv
#   # status: 0                   the exit status
#   # output: TEXT                a text the output must hold (any number of lines)
#   # each point: EXPR            an awk condition every point row must meet, with
#                                 the row's columns as v_NAME (NAME from the CSV
#                                 header) and abs()
# Every case must end without a sanitizer report or a signal and leave its
# file as it was.
# usage: driver-cases.sh MORVHOST MODULEDIR CASEDIR WORKDIR
set -u
host=$1 modules=$2 cases=$3 work=$4
mkdir -p "$work"
failed=0 count=0

field() {  # field NAME FILE: the value of the leading comment "# NAME: value"
  sed -n "s/^# $1: //p" "$2"
}
fault() {  # fault TEXT: one more thing wrong with the case
  problem="${problem:+$problem; }$1"
}

for file in "$cases"/*; do
  [ -f "$file" ] || continue
  count=$((count + 1))
  name=$(basename "$file")
  set -- $(field command "$file")
  command=$1 module=$2
  want=$(field status "$file")
  cp "$file" "$work/$name.copy"
  output=$(timeout 300 "$host" "$command" --csv "$modules/$module.so" "$file" 2>&1)
  status=$?
  problem=""
  [ "$status" -eq "$want" ] || fault "exit status $status, not $want"
  case "$output" in
    *"runtime error"* | *Sanitizer*) fault "a sanitizer report" ;;
  esac
  cmp -s "$file" "$work/$name.copy" || fault "the file was changed"
  texts=$(field output "$file")
  if [ -n "$texts" ]; then
    while IFS= read -r text; do
      case "$output" in
        *"$text"*) ;;
        *) fault "no '$text' in the output" ;;
      esac
    done <<TEXTS
$texts
TEXTS
  fi
  check=$(field "each point" "$file")
  if [ -n "$check" ]; then
    # The CSV header names the columns; the point rows are "point,..." for
    # curves and numbered rows for orbits.
    assign=$(printf '%s\n' "$output" | awk -F, '/^kind,|^index,/ {
      for (i = 1; i <= NF; ++i) if ($i ~ /^[A-Za-z_][A-Za-z0-9_]*$/) printf "v_%s = $%d; ", $i, i
      exit }')
    result=$(printf '%s\n' "$output" | awk -F, "
      function abs(v) { return v < 0 ? -v : v }
      /^point,|^[0-9]+,/ { ++points; $assign if (!($check)) ++bad }
      END { print points + 0, bad + 0 }")
    set -- $result
    if [ "$1" -eq 0 ]; then
      fault "no point rows"
    elif [ "$2" -ne 0 ]; then
      fault "$2 of $1 points fail: $check"
    fi
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    printf '%s\n' "$output" | head -20
    failed=1
  else
    echo "ok   $name"
  fi
done
[ "$count" -gt 0 ] || { echo "FAIL no cases in $cases"; failed=1; }
exit $failed
