#!/usr/bin/env bash
# End to end: what the Linux saver does with its settings file under a virtual
# X display.
#   tests/e2e/settings-linux.sh <build dir>
# - A file another program saves while a saver runs keeps its new values when
#   that saver ends (SIGTERM, a key); an unchanged one is rewritten.
# - Command-line overrides are used for the run and never saved.
# - A damaged theme's message boxes do not hold up SIGTERM or SIGINT: the saver
#   ends at once, by the signal, with its settings saved.
# - A settings file that is a symbolic link is saved at its target.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"

build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/quorvel" ] || fail_now "$build/bin/quorvel is missing"
[ -d "$build/share/quorvel" ] || fail_now "$build/share/quorvel is missing"

e2e_begin settings
saver_pid=""
at_exit '[ -n "$saver_pid" ] && kill -KILL "$saver_pid" 2>/dev/null'

# A private install in a private home: the settings live in the user's
# folder, $XDG_CONFIG_HOME/quorvel.
private_install
cfg_name='Quorvel! Screen Saver Configuration.CFG'
rm -f "$share/$cfg_name"
private_home "$work/home"
cfg="$XDG_CONFIG_HOME/quorvel/$cfg_name"
unset XSCREENSAVER_WINDOW

start_xvfb 800x600 || fail_now "Xvfb did not start"

# The ids of the message boxes on the screen (SDL names them in UTF-8, which
# xdotool's search does not read).
# xwininfo fails when a window goes while it walks the tree: that is no box.
boxes() { { xwininfo -root -tree 2>/dev/null || true; } | awk '/"(Error|Could not open graphics)": \(/ {print $1}'; }
have_box_fonts=0
xlsfonts 2>/dev/null | grep -q . && have_box_fonts=1

start_saver() {
  "$prefix/bin/quorvel" "$@" >"$work/saver.log" 2>&1 &
  saver_pid=$!
}
# Waits up to $1 seconds for the saver to end; sets saver_rc.
wait_saver() {
  local deadline=$(($(date +%s%N) + $1 * 1000000000))
  while kill -0 "$saver_pid" 2>/dev/null; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
  wait "$saver_pid" && saver_rc=0 || saver_rc=$?
  saver_pid=""
}
# The 32-bit integer at byte offset $1 of file $2.
int_at() { od -A n -t d4 -j "$1" -N 4 "$2" | tr -d ' '; }
# Writes the 32-bit integer $2 at byte offset $1 of file $3, in place.
put_int() {
  python3 -c 'import struct,sys; f=open(sys.argv[3],"r+b"); f.seek(int(sys.argv[1])); f.write(struct.pack("<i", int(sys.argv[2])))' "$1" "$2" "$3"
}
# Saves a record like another program would: a new file put in place.
save_as_other() {
  cp "$cfg" "$work/other.cfg"
  put_int 0 "$1" "$work/other.cfg"
  mv "$work/other.cfg" "$cfg"
}

# A first run writes the defaults (40 plants, 250 bugs).
start_saver -window
sleep 1.5
kill -TERM "$saver_pid"
wait_saver 5 || fail_now "the saver did not end on SIGTERM"
[ "$(stat -c %s "$cfg")" -eq 808 ] && [ "$(int_at 0 "$cfg")" -eq 40 ] || fail_now "no defaults saved"

# --- another program saves while the saver runs: its values stay ---------------
for ending in TERM key; do
  if [ "$ending" = TERM ]; then start_saver -window; else start_saver /s; fi
  sleep 2
  save_as_other 77
  if [ "$ending" = TERM ]; then
    kill -TERM "$saver_pid"
  else
    xdotool key space
  fi
  wait_saver 5 || fail_now "the saver did not end ($ending)"
  [ "$(int_at 0 "$cfg")" -eq 77 ] || fail_now "the end of the saver ($ending) reverted the file to $(int_at 0 "$cfg") plants"
  echo "ended by $ending: the settings another program saved meanwhile stay"
  put_int 0 40 "$cfg"
done

# --- an unchanged file is rewritten ------------------------------------------
touch -d '2001-01-01' "$cfg"
start_saver -window
sleep 1.5
kill -INT "$saver_pid"
wait_saver 5 || fail_now "the saver did not end on SIGINT"
[ "$saver_rc" -eq 130 ] || fail_now "exit code $saver_rc after SIGINT, not 128 + 2"
[ "$(stat -c %Y "$cfg")" -gt "$(date -d '2001-01-02' +%s)" ] || fail_now "an unchanged file was not rewritten"
echo "SIGINT: ended by the signal, the unchanged file rewritten"

# --- overrides are for the run only ---------------------------------------------
cp "$cfg" "$work/before-overrides.cfg"
start_saver -window --max-bugs 3 --max-plants 5 --filter --theme 'Traditional Theme 1.QVL'
sleep 1.5
kill -0 "$saver_pid" 2>/dev/null || fail_now "the saver refused its overrides: $(cat "$work/saver.log")"
kill -TERM "$saver_pid"
wait_saver 5 || fail_now "the saver with overrides did not end"
cmp -s "$cfg" "$work/before-overrides.cfg" || fail_now "a run with overrides changed the settings file"
rc=0
"$prefix/bin/quorvel" -window --max-bugs lots >"$work/bad.log" 2>&1 || rc=$?
[ "$rc" -eq 255 ] && grep -q -- "--max-bugs" "$work/bad.log" || fail_now "a bad override value gave $rc: $(cat "$work/bad.log")"
echo "overrides: used for the run, not saved; a bad value is refused"

# --- a damaged theme: SIGTERM and SIGINT end the saver while its boxes are up ----
mv "$share/Traditional Theme 1.QVL" "$work/theme.QVL"
for signal in TERM INT; do
  for mode in -window /s; do
    rm -f "$cfg"
    start_saver "$mode"
    if [ "$have_box_fonts" = 1 ]; then
      box=""
      for _ in $(seq 100); do
        box=$(boxes | head -1 || true)
        [ -n "$box" ] && break
        sleep 0.1
      done
      [ -n "$box" ] || fail_now "no message box for the damaged theme ($mode): $(cat "$work/saver.log")"
    fi
    sleep 0.5
    kill -"$signal" "$saver_pid"
    wait_saver 3 || fail_now "$mode: the saver still runs 3 s after SIG$signal with a box up"
    want=$((128 + $(kill -l "$signal")))
    [ "$saver_rc" -eq "$want" ] || fail_now "$mode: exit code $saver_rc after SIG$signal, not $want"
    [ "$(stat -c %s "$cfg" 2>/dev/null || echo 0)" -eq 808 ] || fail_now "$mode: settings not saved after SIG$signal"
    sleep 0.3
    [ -z "$(boxes)" ] || fail_now "$mode: a box is still on the screen"
    grep -q "Could not open graphics\|You do not have enough memory" "$work/saver.log" ||
      fail_now "$mode: the boxes' messages are not on standard error"
  done
  echo "damaged theme: SIG$signal ends -window and /s while a box is up, settings saved"
done
mv "$work/theme.QVL" "$share/Traditional Theme 1.QVL"

# --- a settings file that is a link is saved at its target -----------------------
mkdir -p "$work/dotfiles"
mv "$cfg" "$work/dotfiles/quorvel.cfg"
put_int 0 61 "$work/dotfiles/quorvel.cfg"
ln -s "../../../dotfiles/quorvel.cfg" "$cfg"
start_saver -window
sleep 1.5
kill -TERM "$saver_pid"
wait_saver 5 || fail_now "the saver did not end (link)"
[ -L "$cfg" ] || fail_now "the link was replaced by a file"
[ "$(int_at 0 "$work/dotfiles/quorvel.cfg")" -eq 61 ] || fail_now "the link's target lost its values"
[ "$(stat -c %s "$work/dotfiles/quorvel.cfg")" -eq 808 ] || fail_now "the link's target was not written"
[ -z "$(find "$share" "$work/dotfiles" -name '*.tmp')" ] || fail_now "temporary files left"
echo "link: saved through to its target, the link stays"
echo "PASS settings-linux"
