#!/usr/bin/env bash
# The configuration dialog on Linux, driven as a user drives it, on a private
# X server: change the plants box and press Enter (OK), then open it again,
# change the box and press Cancel. Checks the settings file after each. Then
# the two extra check boxes, last in the tab order: OK writes them to the
# extras file, Cancel leaves that file alone.
#
#   tests/e2e/dialog-linux.sh <build dir>
#
# Runs the dialog on its own (quorvel-dialog-demo) and, when the saver program
# is built, as "quorvel /c" from a copy of it that has its own theme folder.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"

build=$(cd "${1:-build}" && pwd)
demo="$build/bin/quorvel-dialog-demo"
saver="$build/bin/quorvel"
caption='Quorvel! Screen Saver Configure'
settingsName='Quorvel! Screen Saver Configuration.CFG'
extrasName='Quorvel! Screen Saver Extras.ini'

need Xvfb xdotool xdpyinfo od cmp stat
[ -x "$demo" ] || fail_now "$demo is not built"

e2e_begin dialog
e2e_logs="*.log"
dialogPid=""
at_exit '[ -n "$dialogPid" ] && kill "$dialogPid" 2>/dev/null'

start_xvfb 1024x768 || fail_now "Xvfb did not start"
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail_now "display $DISPLAY does not answer"

# Nothing of the user's own configuration is read or written.
private_home "$work/home"
export NO_AT_BRIDGE=1

window=""
# open_dialog <log name> <program> <args...>: starts the dialog, waits for its
# window and gives it the keyboard.
open_dialog() {
  local log=$1
  shift
  "$@" >"$work/$log.log" 2>&1 &
  dialogPid=$!
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --name "^${caption}\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$dialogPid" 2>/dev/null || fail_now "the dialog ended before its window showed"
    sleep 0.1
  done
  [ -n "$window" ] || fail_now "no window with the caption \"$caption\""
  xdotool windowfocus --sync "$window"
  sleep 0.3
}

# wait_closed: the dialog process must end within 5 seconds.
wait_closed() {
  for _ in $(seq 50); do
    kill -0 "$dialogPid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$dialogPid" 2>/dev/null && fail_now "the dialog is still open"
  wait "$dialogPid" || fail_now "the dialog ended with exit code $?"
  dialogPid=""
}

# field <file> <offset>: the int32 at that offset of the settings record.
field() {
  od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '
}
# real <file> <offset>: the double at that offset, as "%.2f".
real() {
  printf '%.2f' "$(od -An -t f8 -j "$2" -N 8 "$1" | tr -d ' ')"
}
# text <file> <offset>: the NUL-terminated text at that offset.
text() {
  dd if="$1" bs=1 skip="$2" count=260 status=none | tr -d '\n' | sed 's/\x0.*//' | tr -d '\0'
}

# run_case <name> <settings file> <program> <args...>
run_case() {
  local name=$1 file=$2 tag
  tag=$(echo "$1" | tr -c 'A-Za-z0-9\n' '-')
  shift 2

  # OK: defaults loaded (no file yet); plants box = the fourth tab stop after
  # OK, Cancel and the mutation rate. Escape must leave the dialog open.
  rm -f "$file"
  open_dialog "$tag-ok" "$@"
  xdotool key Tab Tab Tab ctrl+a
  xdotool type --delay 20 1234
  xdotool key Escape
  sleep 0.5
  kill -0 "$dialogPid" 2>/dev/null || fail_now "$name: Escape closed the dialog"
  xdotool key Return
  wait_closed
  [ -f "$file" ] || fail_now "$name: OK wrote no settings file"
  [ "$(stat -c %s "$file")" = 808 ] || fail_now "$name: the settings file is not 808 bytes"
  [ "$(field "$file" 0)" = 1234 ] || fail_now "$name: maxPlants is $(field "$file" 0), not 1234"
  [ "$(field "$file" 4)" = 250 ] || fail_now "$name: maxBugs changed to $(field "$file" 4)"
  echo "ok - $name: OK stores the typed number of plants"

  # Cancel: type into the box, go back to Cancel (two tab stops back) and press
  # it. The file is rewritten with the values loaded.
  cp "$file" "$work/before.cfg"
  local inode
  inode=$(stat -c %i "$file")
  open_dialog "$tag-cancel" "$@"
  xdotool key Tab Tab Tab ctrl+a
  xdotool type --delay 20 5
  xdotool key shift+Tab shift+Tab Return
  wait_closed
  cmp -s "$file" "$work/before.cfg" || fail_now "$name: Cancel changed the settings"
  [ "$(stat -c %i "$file")" != "$inode" ] || fail_now "$name: Cancel did not save the settings"
  echo "ok - $name: Cancel saves the values loaded"

  # The extras: one step back from OK (the first tab stop) is the last one,
  # "Keep the world between runs", and one more is "Show statistics". Space
  # turns each on; Enter is OK.
  local extras
  extras="$(dirname "$file")/$extrasName"
  rm -f "$extras"
  open_dialog "$tag-extras-ok" "$@"
  xdotool key shift+Tab space shift+Tab space
  xdotool key Return
  wait_closed
  [ -f "$extras" ] || fail_now "$name: OK wrote no extras file"
  grep -qx 'ShowStatistics=1' "$extras" || fail_now "$name: extras file: $(cat "$extras")"
  grep -qx 'KeepWorldBetweenRuns=1' "$extras" || fail_now "$name: extras file: $(cat "$extras")"
  [ "$(field "$file" 0)" = 1234 ] || fail_now "$name: OK on the extras changed maxPlants"
  echo "ok - $name: OK writes the two extras"

  # Cancel: turn "Keep the world between runs" off again, then Tab round to
  # Cancel (OK, then Cancel) and press it: the extras file stays as it was.
  cp "$extras" "$work/extras-before"
  touch -d '2001-01-01' "$extras"
  open_dialog "$tag-extras-cancel" "$@"
  xdotool key shift+Tab space Tab Tab Return
  wait_closed
  cmp -s "$extras" "$work/extras-before" || fail_now "$name: Cancel changed the extras: $(cat "$extras")"
  [ "$(stat -c %Y "$extras")" -lt "$(date -d '2001-01-02' +%s)" ] ||
    fail_now "$name: Cancel rewrote the extras file"
  echo "ok - $name: Cancel leaves the extras file alone"
}

# The dialog on its own, with a theme folder of its own.
mkdir -p "$work/install"
touch "$work/install/Traditional Theme 1.QVL" "$work/install/Meadow.QVL"
run_case dialog "$work/install/$settingsName" \
  "$demo" --install-dir "$work/install" --windows-dir "$work/windows"

# --- The whole tab order, both ways ---------------------------------------------
# Every tab stop in the order of the template's table: OK, Cancel, mutation
# rate, plants, bugs, Help, time rate, theme, resolution, filter, then the two
# extras ("Show statistics", "Keep the world between runs"), and round to OK
# again. Each box gets a value only it can have stored, so a stop that is
# skipped, repeated or stuck shows in the file. The themes sort without regard
# to case, letters with accents beside their plain ones.
mkdir -p "$work/order"
for name in "Traditional Theme 1" "Meadow" "alpine" "Été" "Night Garden Theme" "Nightfall"; do
  touch "$work/order/$name.QVL"
done
orderFile="$work/order/$settingsName"
demoOrder=("$demo" --install-dir "$work/order" --windows-dir "$work/windows")

rm -f "$orderFile"
open_dialog order-forward "${demoOrder[@]}"
xdotool key Tab Tab ctrl+a; xdotool type --delay 20 0.25     # mutation rate
xdotool key Tab ctrl+a; xdotool type --delay 20 11           # plants
xdotool key Tab ctrl+a; xdotool type --delay 20 22           # bugs
xdotool key Tab Tab ctrl+a; xdotool type --delay 20 0.5      # Help, then time rate
xdotool key Tab Home                                         # theme: the first
xdotool key Tab Down                                         # resolution: one down
xdotool key Tab space                                        # filter on
xdotool key Tab Tab Tab Return                               # the extras, round to OK
wait_closed
[ "$(real "$orderFile" 8)" = 0.25 ] || fail_now "tab order: mutation rate $(real "$orderFile" 8)"
[ "$(field "$orderFile" 0)" = 11 ] || fail_now "tab order: plants $(field "$orderFile" 0)"
[ "$(field "$orderFile" 4)" = 22 ] || fail_now "tab order: bugs $(field "$orderFile" 4)"
[ "$(real "$orderFile" 16)" = 0.50 ] || fail_now "tab order: time rate $(real "$orderFile" 16)"
[ "$(text "$orderFile" 24)" = alpine.QVL ] || fail_now "tab order: theme $(text "$orderFile" 24)"
[ "$(text "$orderFile" 544)" = "800x600 - Better quality" ] ||
  fail_now "tab order: resolution $(text "$orderFile" 544)"
[ "$(field "$orderFile" 804)" = 1 ] || fail_now "tab order: filter $(field "$orderFile" 804)"
echo "ok - Tab reaches every control in the template's order"

open_dialog order-backward "${demoOrder[@]}"
xdotool key shift+Tab shift+Tab                              # back over the extras
xdotool key shift+Tab space                                  # filter off again
xdotool key shift+Tab End                                    # resolution: the last
xdotool key shift+Tab End                                    # theme: the last
xdotool key shift+Tab ctrl+a; xdotool type --delay 20 0.75   # time rate
xdotool key shift+Tab shift+Tab ctrl+a; xdotool type --delay 20 33   # Help, bugs
xdotool key shift+Tab ctrl+a; xdotool type --delay 20 44     # plants
xdotool key shift+Tab ctrl+a; xdotool type --delay 20 0.4    # mutation rate
xdotool key shift+Tab shift+Tab Return                       # Cancel, then OK
wait_closed
[ "$(field "$orderFile" 804)" = 0 ] || fail_now "back tab: filter $(field "$orderFile" 804)"
[ "$(text "$orderFile" 544)" = "Desktop - Best quality" ] ||
  fail_now "back tab: resolution $(text "$orderFile" 544)"
[ "$(text "$orderFile" 24)" = "Traditional Theme 1.QVL" ] || fail_now "back tab: theme $(text "$orderFile" 24)"
[ "$(real "$orderFile" 16)" = 0.75 ] || fail_now "back tab: time rate $(real "$orderFile" 16)"
[ "$(field "$orderFile" 4)" = 33 ] || fail_now "back tab: bugs $(field "$orderFile" 4)"
[ "$(field "$orderFile" 0)" = 44 ] || fail_now "back tab: plants $(field "$orderFile" 0)"
[ "$(real "$orderFile" 8)" = 0.40 ] || fail_now "back tab: mutation rate $(real "$orderFile" 8)"
echo "ok - Shift+Tab goes through them the other way"

# --- A very long theme name keeps the dialog at its size -------------------------
# width_of <log> <program> <args...>: the dialog window's width in pixels.
width_of() {
  open_dialog "$@"
  xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'
  xdotool key Escape Tab Return  # Escape does nothing; Cancel
  wait_closed
}
normal=$(width_of width-normal "${demoOrder[@]}")
long=$(printf 'A very long theme name%.0s' $(seq 10))
touch "$work/order/$long.QVL"
wide=$(width_of width-long "${demoOrder[@]}")
[ -n "$normal" ] && [ "$normal" -gt 0 ] || fail_now "no window width"
[ "$wide" = "$normal" ] || fail_now "a long theme name widened the dialog from $normal to $wide pixels"
echo "ok - a theme name of ${#long} characters leaves the dialog $normal pixels wide"

# The saver program's configure mode. A copy of the program finds the theme
# folder beside it (share/quorvel next to bin/) and keeps the settings in the
# user's folder, $XDG_CONFIG_HOME/quorvel.
if [ -x "$saver" ]; then
  mkdir -p "$work/saver/bin" "$work/saver/share/quorvel"
  cp "$saver" "$work/saver/bin/quorvel"
  touch "$work/saver/share/quorvel/Traditional Theme 1.QVL"
  run_case "quorvel /c" "$XDG_CONFIG_HOME/quorvel/$settingsName" "$work/saver/bin/quorvel" /c
fi

echo "dialog-linux: all passed"
