#!/usr/bin/env bash
# Measures the running Linux saver at 1920 x 1080 under Xvfb:
#   1. frames per second with vsync off and timeRate 0 (drawing as fast as it can),
#   2. world steps per second with timeRate 0.1 (steps back to back, one frame a second),
#   3. CPU use with vsync on and timeRate 0 (the default), over 10 seconds.
# Usage: bench/saver/saver-fps.sh <build dir> [seconds per run, default 10]
# The output is drawn 1:1 at the screen's size ("Desktop - Best quality").
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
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

# The 808-byte settings record: defaults but for the time rate and resolution.
write_settings() {
  perl -e 'print pack("l< l< d< d< Z260 Z260 Z260 C x3", 40, 250, 0.1, $ARGV[0],
                      "Traditional Theme 1.QVL", $ARGV[1], "Desktop - Best quality", 0)' \
    "$1" "$data" >"$data/Quorvel! Screen Saver Configuration.CFG"
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# run <timeRate> <vsync 0|1> -> prints "<cpu percent> <the saver's statistics line>"
run() {
  write_settings "$1"
  QUORVEL_STATS=1 QUORVEL_VSYNC=$2 "$prefix/bin/quorvel" /s 2>"$work/stats" &
  saver_pid=$!
  sleep 2  # start-up: themes, background fitting
  local t0 c0 t1 c1
  t0=$(date +%s%N); c0=$(cpu_ticks "$saver_pid")
  sleep "$seconds"
  t1=$(date +%s%N); c1=$(cpu_ticks "$saver_pid")
  kill -TERM "$saver_pid"; wait "$saver_pid" || true; saver_pid=""
  local hz; hz=$(getconf CLK_TCK)
  awk -v c=$((c1 - c0)) -v hz="$hz" -v ns=$((t1 - t0)) 'BEGIN { printf "%.0f ", 100 * c / hz / (ns / 1e9) }'
  grep 'frames/s' "$work/stats"
}

read -r cpu line < <(run 0 0)
fps=$(sed -E 's/.*: ([0-9.]+) frames\/s.*/\1/' <<<"$line")
echo "timeRate 0, vsync off:  $fps frames/s   (cpu ${cpu}%)   [$line]"
read -r cpu line < <(run 0.1 0)
sps=$(sed -E 's/.*, ([0-9.]+) steps\/s.*/\1/' <<<"$line")
echo "timeRate 0.1:           $sps steps/s   (cpu ${cpu}%)   [$line]"
read -r cpu line < <(run 0 1)
echo "timeRate 0, vsync on:   cpu ${cpu}% of one core   [$line]"
