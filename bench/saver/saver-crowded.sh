#!/usr/bin/env bash
# Measures the Linux saver in a crowded world under Xvfb at 1920 x 1080: up to
# 5,000 plants and 10,000 bugs, time rate 0, the output drawn 1:1 ("Desktop -
# Best quality"). After the run, prints its frames and steps per second over
# the whole run (QUORVEL_STATS=1) and the CPU it used; the world fills up over
# the first minutes, so take ten of them for a figure (the default).
# Usage: bench/saver/saver-crowded.sh <build dir> [seconds, default 600]
# QUORVEL_THREADS is passed on to the saver.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-600}
[ -x "$build/bin/quorvel" ] || { echo "no $build/bin/quorvel"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
saver_pid=""
cleanup() {
  [ -n "$saver_pid" ] && kill -KILL "$saver_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

prefix="$work/prefix"
mkdir -p "$prefix/bin" "$prefix/share" "$work/home"
cp "$build/bin/quorvel" "$prefix/bin/"
cp -r "$build/share/quorvel" "$prefix/share/quorvel"
data="$prefix/share/quorvel"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
unset XSCREENSAVER_WINDOW

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 50); do read -r -t 0.2 display <&3 && break || true; done
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"

# The 808-byte settings record: the crowded maximums, mutation rate 0.1, time rate 0.
perl -e 'print pack("l< l< d< d< Z260 Z260 Z260 C x3", 5000, 10000, 0.1, 0,
                    "Traditional Theme 1.QVL", $ARGV[0], "Desktop - Best quality", 0)' \
  "$data" >"$data/Quorvel! Screen Saver Configuration.CFG"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

QUORVEL_STATS=1 "$prefix/bin/quorvel" /s 2>"$work/stats" &
saver_pid=$!
t0=$(date +%s%N)
c0=$(cpu_ticks "$saver_pid")
sleep "$seconds"
t1=$(date +%s%N)
c1=$(cpu_ticks "$saver_pid")
kill -TERM "$saver_pid"
wait "$saver_pid" || true
saver_pid=""
hz=$(getconf CLK_TCK)
awk -v c=$((c1 - c0)) -v hz="$hz" -v ns=$((t1 - t0)) \
  'BEGIN { printf "cpu %.0f%% of one core; ", 100 * c / hz / (ns / 1e9) }'
grep 'frames/s' "$work/stats"
