# Sourced by run and install-deps: one line per stage on the terminal, each
# stage's own output in a log file, shown when the stage fails.

stages_log=""

stages_log_to() {  # log file, appended to (empty: a fresh file under /tmp)
  if [ -n "$1" ]; then
    mkdir -p "$(dirname "$1")"
    stages_log=$1
    touch "$stages_log"
  else
    stages_log=$(mktemp "${TMPDIR:-/tmp}/morvald-XXXXXX.log")
  fi
}

# Shows what a failed stage wrote: the log from the stage's first line on.
stages_show_failure() {  # status, first line of the stage in the log
  echo "  failed (exit status $1); its log ($stages_log) follows:" >&2
  tail -n +"$2" "$stages_log" | tail -n 200 | sed 's/^/  | /' >&2
}

# stage "Label" command...: prints the label and runs the command with its
# output in the log; on failure shows the log and returns its status.
stage() {
  local label=$1; shift
  echo "$label"
  [ -n "$stages_log" ] || stages_log_to ""
  local first status=0
  first=$(($(wc -l < "$stages_log") + 1))
  echo "=== $label" >> "$stages_log"
  "$@" >> "$stages_log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    stages_show_failure "$status" "$first"
    return "$status"
  fi
}

# stage_build "Label" command...: as stage, for a build whose output carries
# Ninja's "[K/N]" progress; on a terminal the count goes on the label's line.
stage_build() {
  local label=$1; shift
  [ -n "$stages_log" ] || stages_log_to ""
  if [ ! -t 1 ]; then
    stage "$label" "$@"
    return
  fi
  local first status=0
  first=$(($(wc -l < "$stages_log") + 1))
  echo "=== $label" >> "$stages_log"
  printf '%s' "$label"
  "$@" 2>&1 | tee -a "$stages_log" | stages_show_count "$label" || status=${PIPESTATUS[0]}
  printf '\r%s\033[K\n' "$label"
  if [ "$status" -ne 0 ]; then
    stages_show_failure "$status" "$first"
    return "$status"
  fi
}

stages_show_count() {  # label; reads the build's output
  local line
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
      printf '\r%s: %s\033[K' "$1" "${BASH_REMATCH[1]}"
    fi
  done
}
