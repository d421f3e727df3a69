#!/bin/bash
# The setup dialog under a virtual X server (run through xvfb-run -a): the
# window, its fields and their defaults, the shell style, typing into the
# directory field, the Full and User switches, help windows, Setup, and a
# signal during Setup's compile.
#
#   dialog_test.sh SETUP SETUP_WITH_NOTICE SOURCE_DIR SCREENSHOT
#
# The dialog runs the steps of MORV_SETUP_TEST from a timer and writes what
# it shows to dump files; typing goes through the X server with xdotool.
set -u
setup=$1 setupNotice=$2 sourceDir=$3 screenshot=$4
# The X libraries keep their allocations to the end.
export LSAN_OPTIONS=suppressions=$(dirname "$0")/lsan.supp

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect FILE LINE: the dump holds the line exactly.
expect() {
  grep -qxF -- "$2" "$1" || { fail "$1 lacks: $2"; grep -F -- "${2%% *}" "$1" | head -3; }
}
# field FILE NAME: the attributes of one object in a dump.
field() { grep -m1 "^$2 " "$1"; }

for tool in xdotool import; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A product directory as the build makes it.
product() {
  local dir=$1
  mkdir -p "$dir"
  echo "host program stand-in" > "$dir/morvald"
  cp "$sourceDir/classes.mdc" "$sourceDir/shells.mdc" "$dir/"
  echo 'int autodif_runtime = 1;' > "$dir/autodif.cc"
  echo 'extern int autodif_runtime;' > "$dir/autodif.h"
}

# run DIR PROGRAM STEPS...: runs the dialog in DIR with the steps; waits
# until it ends (the time limit only stops a hang).
run() {
  local dir=$1 program=$2
  shift 2
  printf '%s\n' "$@" > "$dir/steps"
  (cd "$dir" && MORV_SETUP_TEST="$dir/steps" timeout 600 "$program" > "$dir/out" 2>&1)
  echo $? > "$dir/status"
}

waitfor() {
  for _ in $(seq 6000); do [ -e "$1" ] && return 0; sleep 0.1; done
  fail "timed out waiting for $1"
  return 1
}

# --- The window, defaults, typing, switches and help -------------------------
d=$work/main
product "$d"
(
  export SHELL=/bin/bash
  run "$d" "$setupNotice" \
    "dump $d/initial" "focus tKernel" "waitfile $d/typed" "waittext tKernel /opt/mydirxy" "dump $d/typed.dump" \
    "choose gInst 1" "dump $d/full" "choose gShellStyle 1" "dump $d/csh" \
    "choose gInst 2" "dump $d/user" \
    "help iKernel" "dump $d/help" "close-help" "help Printer command" "dump $d/helptuning" \
    "close-help" "set tKernel /a b\\c,d e" "dump $d/pasted" "quit"
) &
runner=$!
if waitfor "$d/initial"; then
  import -window root "$screenshot" || fail "no screenshot"
  read -r ox oy < <(sed -n 's/^origin //p' "$d/initial")
  read -r fl ft < <(field "$d/initial" tKernel | sed -n 's/.*rect=\([0-9-]*\),\([0-9-]*\),.*/\1 \2/p')
  xdotool mousemove $((ox + fl + 10)) $((oy + ft + 8)) click 1
  sleep 0.3
  xdotool type --delay 40 '/opt/my dir\x,y'
fi
touch "$d/typed"
wait $runner

expect "$d/initial" "window title=morvald 1.5 setup visible=1 rect=$(sed -n 's/^window .*rect=//p' "$d/initial")"
expect "$d/initial" 'tKernel enabled=1 visible=1 rect='"$(field "$d/initial" tKernel | sed -n 's/.*rect=\([^ ]*\).*/\1/p')"' text="" caret=0'
for line in \
  'tInclude enabled=0 visible=1 .* text="" ' \
  'tLib enabled=0 visible=1 .* text="-lc -lm" ' \
  'tCppName enabled=0 visible=1 .* text="c++" ' \
  'tCppLib enabled=0 visible=1 .* text=" -O2 -fPIC -lc -lm" ' \
  'tShellPath enabled=1 visible=0 .* text="/bin/bash " ' \
  'gC enabled=0 visible=1 ' 'gCpp enabled=0 visible=1 ' \
  'gInst enabled=1 visible=1 .* value=2$' \
  'gShellStyle enabled=1 visible=0 .* value=2$' 'gShellPath enabled=1 visible=0 ' \
  'gReg enabled=1 visible=1 ' 'bReg enabled=1 visible=1 .* status=0$' \
  'HCPRINTER enabled=1 visible=1 .* text="lpr %s" ' \
  'HCVIEWER enabled=1 visible=1 .* text="ghostview -a5 -magstep 0 %s" ' \
  'EXTDIFF enabled=1 visible=1 .* text="maple -q <%s >tmp.mo;grep ' \
  'iC enabled=0 ' 'iCpp enabled=0 ' 'iShell enabled=0 ' 'iKernel enabled=1 '; do
  grep -q -- "^$line" "$d/initial" || fail "initial dump lacks /$line/"
done
expect "$d/initial" 'notice="MORVALD 1.5u installed on"'
# Typed through the X server: every blank, backslash and comma removed, the
# caret behind the last character.
grep -q '^tKernel .* text="/opt/mydirxy" caret=12$' "$d/typed.dump" ||
  fail "typed: $(field "$d/typed.dump" tKernel)"
# Full: the current directory, the compilers enabled, the shell groups shown.
grep -q "^tKernel .* text=\"$d\" " "$d/full" || fail "full: $(field "$d/full" tKernel)"
for line in 'gC enabled=1 visible=1 ' 'gCpp enabled=1 ' 'iC enabled=1 ' 'iShell enabled=1 ' \
  'gShellStyle enabled=1 visible=1 ' 'gShellPath enabled=1 visible=1 ' \
  'tShellPath enabled=1 visible=1 .* text="/bin/bash " '; do
  grep -q -- "^$line" "$d/full" || fail "full dump lacks /$line/"
done
expect "$d/full" 'notice="MORVALD 1.5m installed on"'
grep -q '^tShellPath .* text="/bin/csh -f" ' "$d/csh" || fail "csh: $(field "$d/csh" tShellPath)"
# User again: the directory text stays, the compilers greyed, shells hidden.
grep -q "^tKernel .* text=\"$d\" " "$d/user" || fail "user: $(field "$d/user" tKernel)"
for line in 'gC enabled=0 ' 'gShellStyle enabled=1 visible=0 ' 'gShellPath enabled=1 visible=0 '; do
  grep -q -- "^$line" "$d/user" || fail "user dump lacks /$line/"
done
grep -q '^tKernel .* text="/abcde" ' "$d/pasted" || fail "pasted: $(field "$d/pasted" tKernel)"
expect "$d/help" 'helplines=6'
expect "$d/help" 'help: Morvald directory input field specifies the directory that contains'
expect "$d/help" 'help: For User installation you have to type in the full path to Morvald directory.'
expect "$d/helptuning" 'helplines=5'
expect "$d/helptuning" 'help: The Printer command input field specifies the command'
[ "$(cat "$d/status")" = 0 ] || { fail "dialog exit status $(cat "$d/status")"; cat "$d/out"; }

# --- Shell style from shells.mdc and SHELL -----------------------------------
while read -r shell style path; do
  d=$work/shell-$style-${shell##*/}
  product "$d"
  printf 'bash k\ntcsh c\n' > "$d/shells.mdc"
  if [ "$shell" = unset ]; then
    (unset SHELL; run "$d" "$setup" "choose gInst 1" "dump $d/dump" "press Cancel")
  else
    (export SHELL=$shell; run "$d" "$setup" "choose gInst 1" "dump $d/dump" "press Cancel")
  fi
  grep -q "^gShellStyle .* value=$style\$" "$d/dump" || fail "$shell: $(field "$d/dump" gShellStyle)"
  grep -q "^tShellPath .* text=\"${path//_/ }\" " "$d/dump" || fail "$shell: $(field "$d/dump" tShellPath)"
  # Without a notice recipient there is no notice group.
  expect "$d/dump" 'gReg none'
  expect "$d/dump" 'bReg none'
  # Cancel ends the program and writes nothing.
  [ "$(cat "$d/status")" = 0 ] || fail "$shell: exit status $(cat "$d/status")"
  [ -e "$d/.morvaldrc" ] && fail "$shell: Cancel wrote the settings file"
done <<'EOF'
/bin/bash 2 /bin/bash_
/usr/bin/tcsh 1 /usr/bin/tcsh_-f
/usr/bin/fish 2 /bin/sh_
unset 2 /bin/sh_
EOF

# --- Setup: a failure keeps the dialog, then a user installation ------------
p=$work/product
product "$p"
d=$work/user
mkdir -p "$d" "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > %s/mail.args\ncat > %s/mail.text\n' "$work" "$work" \
  > "$work/bin/mail"
chmod 755 "$work/bin/mail"
(
  export SHELL=/bin/bash PATH=$work/bin:$PATH
  run "$d" "$setupNotice" \
    "press Setup" "dump $d/empty" \
    "set tKernel $work/bin" "press Setup" "dump $d/nohost" \
    "set tKernel $p/" "tick 1" "press Setup" "dump $d/not-reached"
)
expect "$d/empty" "message: Specify full path to the MORVALD's home directory"
grep -q '^gTerm enabled=1 visible=1 ' "$d/empty" || fail "buttons not enabled again"
expect "$d/nohost" "message: The path you've specified does not contain MORVALD executable"
[ -e "$d/.morvaldrc" ] && [ ! -s "$d/.morvaldrc" ] && fail "settings file written too early"
# The product directory has no runtime object yet: the user installation
# says so, mails the notice it was allowed to, and the program ends.
[ -e "$d/not-reached" ] && fail "the dialog went on after a complete installation"
[ "$(cat "$d/status")" = 0 ] || { fail "dialog exit status $(cat "$d/status")"; cat "$d/out"; }
grep -qx "KERNEL=$p/" "$d/.morvaldrc" || fail "settings file: $(grep KERNEL= "$d/.morvaldrc")"
grep -qx "AUTODIFOPT=-" "$d/.morvaldrc" || fail "AUTODIFOPT not switched off"
[ "$(cat "$work/mail.args" 2>/dev/null)" = "notice@example.org" ] || fail "mail arguments"
head -2 "$work/mail.text" 2>/dev/null | tail -1 | grep -qx 'MORVALD 1.5u installed on' ||
  fail "mail text: $(cat "$work/mail.text" 2>/dev/null)"
ls "$d" | grep -q '^del' && fail "scratch files left: $(ls "$d")"

# --- A signal during the compile: the old settings and object, no compiler --
p=$work/ended
product "$p"
printf '; my settings\n' > "$p/.morvaldrc"
echo 'old object' > "$p/autodif.o"
touch -d '2020-01-01' "$p/autodif.o"
printf '#!/bin/sh\necho $$ > %s/cxx.pid\nexec sleep 600\n' "$work" > "$work/slowcxx"
chmod 755 "$work/slowcxx"
(
  export SHELL=/bin/sh
  run "$p" "$setup" "choose gInst 1" "set tCppName $work/slowcxx" "dump $p/started" "press Setup"
) &
runner=$!
waitfor "$work/cxx.pid" && kill -TERM "$(sed -n 's/^pid //p' "$p/started")"
wait $runner
[ "$(cat "$p/status")" = 143 ] || { fail "ended with $(cat "$p/status"), not by SIGTERM"; cat "$p/out"; }
[ "$(cat "$p/.morvaldrc")" = '; my settings' ] || fail "the old settings were not put back"
[ "$(cat "$p/autodif.o")" = 'old object' ] || fail "the old object was not put back"
kill -0 "$(cat "$work/cxx.pid")" 2>/dev/null && fail "the compiler was left running"
ls -A "$p" | grep -q '^\.[^m]' && fail "files left: $(ls -A "$p")"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all dialog checks passed; screenshot in $screenshot"
