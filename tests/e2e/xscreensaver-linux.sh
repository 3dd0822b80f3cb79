#!/usr/bin/env bash
# End to end: the saver as a hack of the real XScreenSaver daemon.
#   tests/e2e/xscreensaver-linux.sh <build dir>
# Starts the daemon on a private Xvfb as an ordinary user (it runs no hacks as
# root; as root this makes a user of its own and removes it afterwards), with
# a ~/.xscreensaver that lists "quorvel --root". Activates and selects the
# hack, checks that the screen shows the world, saves new settings the way the
# dialog would while the hack runs, deactivates, and checks that the hack has
# ended, that the daemon did not find it ending abnormally, and that the
# settings saved meanwhile stay.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"

build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/quorvel" ] || fail_now "$build/bin/quorvel is missing"
need xscreensaver xscreensaver-command Xvfb xwininfo import identify convert

e2e_begin xss
chmod 755 "$work"
e2e_logs="daemon.log"
daemon_pid=""
user=""
made_user=0
# The daemon is asked to end, and what it started for the user made here is
# ours to end too, before the display and the folder go.
stop_daemon() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    as_user xscreensaver-command -exit >/dev/null 2>&1
    sleep 1
    kill "$daemon_pid" 2>/dev/null
  fi
  if [ "$made_user" = 1 ]; then
    for pid in $(pgrep -u "$user"); do kill -KILL "$pid" 2>/dev/null; done
    sleep 0.2
    userdel "$user" 2>/dev/null
  fi
}
at_exit stop_daemon

home="$work/home"
mkdir -p "$home"
private_install
rm -f "$prefix/share/quorvel/Quorvel! Screen Saver Configuration.CFG"
cfg="$home/.config/quorvel/Quorvel! Screen Saver Configuration.CFG"

if [ "$(id -u)" -eq 0 ]; then
  user="qvxss$$"
  useradd -M -d "$home" -s /bin/bash "$user" || fail_now "cannot make a user"
  made_user=1
  chown -R "$user:" "$home" "$prefix"
else
  user=$(id -un)
fi

# A display of our own; its clients may be any local user.
start_xvfb 800x600 || fail_now "Xvfb did not start"

# Runs a command as the test user, in its home, on our display.
as_user() {
  local environment="HOME=$home DISPLAY=$DISPLAY PATH=$prefix/bin:/usr/bin:/bin XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share"
  if [ "$made_user" = 1 ]; then
    su -s /bin/bash "$user" -c "cd '$home' && env $environment $(printf '%q ' "$@")"
  else
    (cd "$home" && env $environment "$@")
  fi
}

# The programs: line as the README gives it.
cat >"$home/.xscreensaver" <<'CONF'
timeout:	0:30:00
cycle:		0:00:00
lock:		False
fade:		False
unfade:		False
splash:		False
mode:		one
selected:	0
programs:						      \
		quorvel --root				    \n\

CONF
[ "$made_user" = 1 ] && chown "$user:" "$home/.xscreensaver"

as_user xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 50); do
  as_user xscreensaver-command -version >/dev/null 2>&1 && break
  sleep 0.2
done
as_user xscreensaver-command -version >/dev/null 2>&1 || fail_now "the daemon does not answer"

hack_pids() { pgrep -u "$user" -x quorvel || true; }

as_user xscreensaver-command -select 1 >/dev/null || fail_now "-select 1 refused"
for _ in $(seq 50); do
  [ -n "$(hack_pids)" ] && break
  sleep 0.2
done
[ -n "$(hack_pids)" ] || fail_now "the daemon did not start the hack"
sleep 4
[ -n "$(hack_pids)" ] || fail_now "the hack ended on its own"
screen_moves hack 500
black=$(convert "$shot" -fill white +opaque black -format '%[fx:100*(1-mean)]' info:)
awk -v b="$black" 'BEGIN { exit !(b < 5) }' || fail_now "$black % of the screen is black"
echo "hack: the screen shows the world ($colours colours, $changed pixels changed in a second)"

# New settings saved while the hack runs, as "quorvel /c" would: 66 plants.
[ -f "$cfg" ] || fail_now "the hack made no settings file"
python3 - "$cfg" <<'PY'
import struct, sys, os
path = sys.argv[1]
record = bytearray(808)
struct.pack_into("<ii", record, 0, 66, 250)
struct.pack_into("<dd", record, 8, 0.1, 0.0)
record[24:24 + 23] = b"Traditional Theme 1.QVL"
record[544:544 + 22] = b"640x480 - Good quality"
with open(path + ".new", "wb") as f:
    f.write(record)
os.replace(path + ".new", path)
PY
[ "$made_user" = 1 ] && chown "$user:" "$cfg"

pids=$(hack_pids)
as_user xscreensaver-command -deactivate >/dev/null || fail_now "-deactivate refused"
for _ in $(seq 50); do
  [ -z "$(hack_pids)" ] && break
  sleep 0.1
done
[ -z "$(hack_pids)" ] || fail_now "the hack still runs 5 s after deactivation"
sleep 1
plants=$(od -A n -t d4 -N 4 "$cfg" | tr -d ' ')
[ "$plants" = 66 ] || fail_now "the hack's end reverted the settings saved meanwhile ($plants plants)"
[ -n "$pids" ] && grep -q "$(echo $pids | cut -d' ' -f1)" "$work/daemon.log" ||
  fail_now "the daemon's log does not mention the hack; its verbose log may have changed"
if grep -qiE "abnormal|crash|core dumped" "$work/daemon.log"; then
  fail_now "the daemon logged: $(grep -iE 'abnormal|crash|core dumped' "$work/daemon.log" | head -3)"
fi
grep -E "quorvel|pid $(echo $pids | cut -d' ' -f1)" "$work/daemon.log" | sed 's/^/  daemon: /' | head -6
echo "deactivated: the hack ended, not abnormally; the settings saved meanwhile stay"
echo "PASS xscreensaver-linux"
