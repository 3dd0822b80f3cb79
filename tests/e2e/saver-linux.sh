#!/usr/bin/env bash
# End to end: the Linux saver full screen under a virtual X display.
#   tests/e2e/saver-linux.sh <build dir>
# Starts "quorvel /s" with the default theme in a private home, checks that the
# screen shows the background with moving sprites, that a key ends the saver
# within a second and that the settings file was written, then the same for
# SIGTERM (the saver then ends by that signal), that "Keep the world between
# runs" keeps and resumes the world (and sets a damaged world file aside),
# and the exit code of the refused modes.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"

build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/quorvel" ] || fail_now "$build/bin/quorvel is missing"
[ -d "$build/share/quorvel" ] || fail_now "$build/share/quorvel is missing"

e2e_begin saver
saver_pid=""
at_exit '[ -n "$saver_pid" ] && kill -KILL "$saver_pid" 2>/dev/null'

# A private install: the program beside a copy of its themes, made
# read-only as after a system-wide install. Every user, root included, keeps
# the settings in $XDG_CONFIG_HOME/quorvel and the kept world in
# $XDG_STATE_HOME/quorvel; nothing is written into the theme folder.
private_install
cfg_name='Quorvel! Screen Saver Configuration.CFG'
rm -f "$prefix/share/quorvel/$cfg_name"
chmod -R a-w "$prefix/share/quorvel"
private_home "$work/home"
cfg="$XDG_CONFIG_HOME/quorvel/$cfg_name"
find "$prefix/share/quorvel" | sort >"$work/theme-folder.txt"
unset XSCREENSAVER_WINDOW

# A display of our own of size $1: Xvfb picks a free number and writes it to
# fd 3. The previous one, if any, is stopped first.
start_display() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  start_xvfb "$1" || fail_now "Xvfb did not start"
}
start_display 800x600

start_saver() {
  "$prefix/bin/quorvel" /s >"$work/saver.log" 2>&1 &
  saver_pid=$!
}

# Waits up to $1 seconds for the saver to end; sets saver_rc.
wait_saver() {
  local deadline=$((SECONDS + $1 + 1)) t0
  t0=$(date +%s%N)
  while kill -0 "$saver_pid" 2>/dev/null; do
    if [ $(( ($(date +%s%N) - t0) / 1000000 )) -gt $(( $1 * 1000 )) ]; then
      return 1
    fi
    sleep 0.05
  done
  wait "$saver_pid" && saver_rc=0 || saver_rc=$?
  saver_pid=""
  return 0
}

# --- a run that fails makes no folder -------------------------------------------
"$prefix/bin/quorvel" -window-id 0x7ffffffe >"$work/saver.log" 2>&1 && fail_now "a missing window was accepted"
[ -z "$(ls -A "$work/home")" ] || fail_now "a failed run left $(cd "$work/home" && find . -mindepth 1 | tr '\n' ' ')"
grep -q "there is no window" "$work/saver.log" || fail_now "a missing window said: $(cat "$work/saver.log")"
echo "a failed run: no folder made"

# --- a full-screen run ended by a key -----------------------------------------
start_saver
sleep 3
kill -0 "$saver_pid" 2>/dev/null || fail_now "the saver ended on its own: $(cat "$work/saver.log")"
[ -f "$cfg" ] || fail_now "no settings file at $cfg"
[ "$(stat -c %s "$cfg")" -eq 0 ] || fail_now "settings written before the end"

screen_moves screen 500
black=$(convert "$shot" -fill white +opaque black -format '%[fx:100*(1-mean)]' info:)
awk -v b="$black" 'BEGIN { exit !(b < 5) }' || fail_now "$black % of the screen is black"
echo "screen: $colours colours, $changed pixels changed in a second"

touch "$work/before-key"
sleep 0.01
xdotool key space
wait_saver 1 || fail_now "the saver did not end within a second of a key"
[ "$saver_rc" -eq 0 ] || fail_now "exit code $saver_rc"
[ "$(stat -c %s "$cfg")" -eq 808 ] || fail_now "settings file is $(stat -c %s "$cfg") bytes"
[ "$cfg" -nt "$work/before-key" ] || fail_now "settings file not rewritten at the end"
echo "key: ended, settings saved"

# --- SIGTERM ends it cleanly as well, by that signal ----------------------------
rm -f "$cfg"
start_saver
sleep 1.5
kill -TERM "$saver_pid"
wait_saver 2 || fail_now "the saver did not end on SIGTERM"
[ "$saver_rc" -eq 143 ] || fail_now "exit code $saver_rc after SIGTERM, not 128 + 15"
[ "$(stat -c %s "$cfg")" -eq 808 ] || fail_now "settings not saved after SIGTERM"
echo "SIGTERM: ended, settings saved"

# --- Keep the world between runs ---------------------------------------------
# Off (the runs above): no world file. On: SIGTERM ends the run with the
# world saved beside the settings, the next run resumes it (QUORVEL_STATS
# says so, and the lab tool reads the file's age), and a damaged file is kept
# aside while a fresh world starts.
data_dir="$XDG_STATE_HOME/quorvel"
world="$data_dir/Quorvel! Screen Saver World.qvw"
sim="$build/bin/quorvel-sim"
[ ! -e "$world" ] || fail_now "a world file was written with the switch off"
[ ! -e "$data_dir" ] || fail_now "the state folder was made with the switch off"
printf '[Extras]\nKeepWorldBetweenRuns=1\n' >"$XDG_CONFIG_HOME/quorvel/Quorvel! Screen Saver Extras.ini"

# world_run <seconds>: one run ended by SIGTERM; kept_age is the age it saved.
world_run() {
  QUORVEL_STATS=1 start_saver
  sleep "$1"
  kill -TERM "$saver_pid"
  wait_saver 3 || fail_now "the saver did not end on SIGTERM"
  [ "$saver_rc" -eq 143 ] || fail_now "exit code $saver_rc, not 128 + 15: $(cat "$work/saver.log")"
  kept_age=$(sed -n 's/^quorvel: kept a world of \([0-9]*\) ticks in .*/\1/p' "$work/saver.log")
  [ -n "$kept_age" ] || fail_now "no world kept: $(cat "$work/saver.log")"
  [ "$("$sim" --load-world "$world" --ticks 0 --dump | sed -n 1p | cut -d' ' -f2)" = "$kept_age" ] ||
    fail_now "the world file does not hold the age of $kept_age ticks"
}

world_run 2
grep -qx 'quorvel: started a fresh world: no world kept yet' "$work/saver.log" ||
  fail_now "first run with the switch: $(cat "$work/saver.log")"
first_age=$kept_age
world_run 2
grep -qx "quorvel: resumed a world of $first_age ticks from $world" "$work/saver.log" ||
  fail_now "not resumed: $(cat "$work/saver.log")"
[ "$kept_age" -gt "$first_age" ] || fail_now "the resumed world is $kept_age ticks old, not older than $first_age"
second_age=$kept_age
echo "keep the world: kept at $first_age ticks, resumed, kept again at $second_age"

head -c 500 "$world" >"$work/cut.qvw"
cp "$work/cut.qvw" "$world"
world_run 1
cmp -s "$world.damaged" "$work/cut.qvw" || fail_now "the damaged file was not kept aside"
grep -q "^quorvel: started a fresh world: .* is truncated.*; it was kept as $world.damaged\$" \
  "$work/saver.log" || fail_now "damaged file: $(cat "$work/saver.log")"
[ "$kept_age" -lt "$second_age" ] ||
  fail_now "a world of $kept_age ticks after a damaged file is not fresh"
echo "keep the world: a damaged file is kept aside and a fresh world starts"

# --- refused modes end with -1 ------------------------------------------------
for mode in /a /x "-z" "/p"; do
  rc=0
  "$prefix/bin/quorvel" $mode >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 255 ] || fail_now "quorvel $mode gave exit code $rc, not -1"
done
echo "refused modes: exit code -1"

# --- the default 640 x 480 is stretched smoothly onto 1920 x 1080 ----------------
# A plain stretch by three repeats every column three times, so at most a third
# of the pixels differ from their left neighbour (about 32 % on this picture);
# the smoothed picture has about three quarters.
start_display 1920x1080
rm -f "$cfg"
start_saver
sleep 3
kill -0 "$saver_pid" 2>/dev/null || fail_now "the saver ended on its own at 1920x1080"
import -window root "$work/smooth.png"
xdotool key space
wait_saver 2 || fail_now "the saver did not end at 1920x1080"
[ "$(identify -format '%wx%h' "$work/smooth.png")" = 1920x1080 ] || fail_now "screenshot size"
differing=$(convert "$work/smooth.png" \( +clone -roll +1+0 \) -compose difference -composite \
  -separate -evaluate-sequence max -threshold 0 -format '%[fx:100*mean]' info:)
awk -v d="$differing" 'BEGIN { exit !(d > 50) }' ||
  fail_now "the stretched picture is blocky: $differing % of pixels differ from their left neighbour"
echo "smoothing: $differing % of pixels differ from their left neighbour"
# QUORVEL_SHOTS=<folder> keeps the screenshot for a look.
[ -z "${QUORVEL_SHOTS:-}" ] || cp "$work/smooth.png" "$QUORVEL_SHOTS/linux-1920x1080.png"

# The shared theme folder is as it was installed: every run wrote only into
# the user's own folders.
find "$prefix/share/quorvel" | sort | cmp -s - "$work/theme-folder.txt" ||
  fail_now "the runs wrote into the theme folder: $(find "$prefix/share/quorvel" | sort | diff - "$work/theme-folder.txt")"
echo "theme folder: unchanged"
echo "PASS saver-linux"
