#!/bin/bash
# include_directions.sh HOST_DIR
#
# The folders of the host stand-in are layers, and an include may only point
# down or sideways:
#   formats   may use formats
#   services  may use services, formats
#   run       may use run, services, formats
#   window    may use window, services, formats
#   cli       may use everything
# Headers outside host/ (common/, hostsupport/) are open to all.  Includes of
# host headers name their folder ("formats/systemfile.h"), so a reader sees
# the layer.  Prints every file and include that breaks this and exits 1.
set -u
host=${1:?usage: include_directions.sh HOST_DIR}
[ -d "$host" ] || { echo "no such directory: $host" >&2; exit 2; }

declare -A allowed=(
  [formats]="formats"
  [services]="services formats"
  [run]="run services formats"
  [window]="window services formats"
  [cli]="cli run window services formats"
)

# Includes that still point up, each to be removed once the file no longer
# needs it.
known=()

declare -A seen_known=()

faults=0
fault() { echo "$1"; faults=$((faults + 1)); }

cd "$host" || exit 2
mapfile -d '' files < <(find . -mindepth 1 \( -name '*.h' -o -name '*.cpp' \) -printf '%P\0' | sort -z)
[ "${#files[@]}" -gt 0 ] || { echo "no sources under $host" >&2; exit 2; }

for file in "${files[@]}"; do
  layer=${file%%/*}
  [ "$layer" != "$file" ] && [ -n "${allowed[$layer]+x}" ] ||
    fault "$file: not in a layer folder (formats, services, run, window, cli)"
done

# FILE:LINE:TEXT of every quoted include, in one pass.
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  number=${rest%%:*}
  layer=${file%%/*}
  [ -n "${allowed[$layer]+x}" ] || continue
  [[ $rest =~ \"([^\"]*)\" ]] || continue
  target=${BASH_REMATCH[1]}
  if [[ $target != */* ]]; then
    [ -f "${file%/*}/$target" ] &&
      fault "$file:$number: includes \"$target\"; write it as \"$layer/$target\""
    continue
  fi
  to=${target%%/*}
  [ -n "${allowed[$to]+x}" ] && [ -f "$target" ] || continue
  [[ " ${allowed[$layer]} " == *" $to "* ]] && continue
  if [[ " ${known[*]/%/|} " == *" $file $target|"* ]]; then
    seen_known["$file $target"]=1
    continue
  fi
  fault "$file:$number: includes \"$target\" ($layer may use ${allowed[$layer]// /, })"
done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- "${files[@]}")

for entry in "${known[@]}"; do
  [ -n "${seen_known[$entry]+x}" ] ||
    fault "known exception \"$entry\" no longer occurs: remove it from $(basename "$0")"
done

if [ "$faults" -gt 0 ]; then
  echo "$faults fault(s) in the layers of host/"
  exit 1
fi
echo "host/ includes follow the layers"
