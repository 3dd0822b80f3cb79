#!/usr/bin/env bash
# End to end: the Linux saver in the windows it is given, on a private X server.
#   tests/e2e/saver-linux-windows.sh <build dir>
# - "-root" and "-window-id" draw the world into a window they do not own;
# - a window id that names no window ends the saver with a message and -1;
# - without a display the saver says so instead of running unseen;
# - the full-screen saver ends on pointer motion that only the motion events
#   report (synthetic input), but not on a drift of a few pixels;
# - a desktop window that is unmapped and mapped again draws again.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"

build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/quorvel" ] || fail_now "$build/bin/quorvel is missing"
need Xvfb xdotool xev import identify compare

e2e_begin saver-windows
e2e_logs="*.log"

private_install
quorvel="$prefix/bin/quorvel"
private_home "$work/home"
unset XSCREENSAVER_WINDOW SDL_VIDEODRIVER WAYLAND_DISPLAY

start_xvfb 640x480 || fail_now "Xvfb did not start"

# start <log> <args...>: runs the saver in the background; sets pid.
start() {
  local log=$1
  shift
  "$quorvel" "$@" >"$work/$log.log" 2>&1 &
  pid=$!
  track "$pid"
}

# finish <seconds>: waits for $pid to end; sets rc. False if it does not.
finish() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
  wait "$pid" && rc=0 || rc=$?
  return 0
}

# stop: SIGTERM, which must end the saver cleanly, by that signal.
stop() {
  kill -TERM "$pid"
  finish 3 || fail_now "the saver did not end on SIGTERM"
  [ "$rc" -eq 143 ] || fail_now "exit code $rc after SIGTERM, not 128 + 15"
}

# moving <file prefix> [geometry]: two screenshots a second apart show a
# picture of many colours that changes.
moving() {
  screen_moves "$1" 300 "${2:-}"
  echo "ok - $1: $colours colours, $changed pixels changed in a second"
}

# drawing: waits until the screen shows the world (the saver has started).
drawing() {
  for _ in $(seq 100); do
    import -window root "$work/started.png"
    [ "$(identify -format '%k' "$work/started.png")" -ge 300 ] && return 0
    sleep 0.1
  done
  fail_now "the saver never drew"
}
# --- drawing into windows the saver does not own --------------------------------
start root -root
drawing
moving "-root"
stop

# xev's window: a plain window of another program, one small child aside.
xev -name quorvel-host -geometry 400x300+100+100 >/dev/null 2>"$work/xev.log" &
host=$!
track "$host"
target=""
for _ in $(seq 50); do
  target=$(xdotool search --name '^quorvel-host$' 2>/dev/null | head -1 || true)
  [ -n "$target" ] && break
  sleep 0.1
done
[ -n "$target" ] || fail_now "the host window did not appear"
sleep 0.5
start window-id -window-id "$(printf '0x%x' "$target")"
drawing
moving "-window-id" 250x150+200+200
stop
kill "$host"
wait "$host" 2>/dev/null || true

# --- a window that does not exist -------------------------------------------------
check_missing() {
  local name=$1
  shift
  rc=0
  env "$@" >"$work/missing.log" 2>&1 || rc=$?
  [ "$rc" -eq 255 ] || fail_now "$name: exit code $rc, not -1"
  grep -q "there is no window" "$work/missing.log" || fail_now "$name: no message ($(cat "$work/missing.log"))"
  echo "ok - $name: a message and exit code -1"
}
check_missing "-window-id 0x7fffff0" timeout 10 "$quorvel" -window-id 0x7fffff0
check_missing "/p 12345678" timeout 10 "$quorvel" /p 12345678
check_missing "a stale XSCREENSAVER_WINDOW" XSCREENSAVER_WINDOW=0x7fffff0 timeout 10 "$quorvel" -root

# --- no display ---------------------------------------------------------------------
for mode in -window /s; do
  rc=0
  env -u DISPLAY timeout 10 "$quorvel" "$mode" >"$work/nodisplay.log" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || fail_now "$mode without a display: exit code $rc ($(cat "$work/nodisplay.log"))"
  grep -q "no display could be opened" "$work/nodisplay.log" || fail_now "$mode without a display: no message"
  echo "ok - $mode without a display: refused with a message"
done
# Asked for by name, the memory-only driver still runs.
env -u DISPLAY SDL_VIDEODRIVER=dummy "$quorvel" -window >"$work/dummy.log" 2>&1 &
pid=$!
track "$pid"
sleep 1.5
kill -0 "$pid" 2>/dev/null || fail_now "SDL_VIDEODRIVER=dummy: the saver ended ($(cat "$work/dummy.log"))"
stop
echo "ok - SDL_VIDEODRIVER=dummy: runs as asked"

# --- pointer motion ends the full-screen saver ---------------------------------------
xdotool mousemove 200 200
start motion /s
drawing
sleep 1  # past the moment after the start when motion is the window appearing
xdotool mousemove 203 202
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail_now "a drift of three pixels ended the saver"
xdotool mousemove 260 240
finish 3 || fail_now "moving the pointer did not end the saver within 3 s"
[ "$rc" -eq 0 ] || fail_now "exit code $rc after motion"
echo "ok - /s: a small drift leaves it running, a move ends it"

# --- a desktop window hidden and shown again ----------------------------------------
start hidden -window
win=""
for _ in $(seq 50); do
  win=$(xdotool search --pid "$pid" 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail_now "the desktop window did not appear"
drawing
xdotool windowunmap --sync "$win"
sleep 1
xdotool windowmap --sync "$win"
sleep 1
moving "-window shown again"
stop

echo "PASS saver-linux-windows"
