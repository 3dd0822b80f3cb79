#!/usr/bin/env bash
# Compares the running Linux saver in its own window and in windows it is
# given, at the same size under Xvfb (1920 x 1080 unless told), with the
# default settings (timeRate 0, vertical sync on): frames shown per second,
# world steps per second and CPU use, for
#   /s            its own full-screen window,
#   -root         the root window,
#   -window-id    another program's window covering the screen (xev's).
# Usage: bench/saver/saver-embedded-fps.sh <build dir> [seconds per run, default 10] [WxH]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
size=${3:-1920x1080}
[ -x "$build/bin/quorvel" ] || { echo "no $build/bin/quorvel"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
saver_pid=""
host_pid=""
cleanup() {
  [ -n "$saver_pid" ] && kill -KILL "$saver_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

prefix="$work/prefix"
mkdir -p "$prefix/bin" "$prefix/share" "$work/home"
cp "$build/bin/quorvel" "$prefix/bin/"
cp -r "$build/share/quorvel" "$prefix/share/quorvel"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
unset XSCREENSAVER_WINDOW QUORVEL_VSYNC

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 50); do read -r -t 0.2 display <&3 && break || true; done
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"

xev -name quorvel-bench-host -geometry "${size}+0+0" >/dev/null 2>&1 &
host_pid=$!
host=""
for _ in $(seq 50); do
  host=$(xdotool search --name '^quorvel-bench-host$' 2>/dev/null | head -1 || true)
  [ -n "$host" ] && break
  sleep 0.1
done
[ -n "$host" ] || { echo "the host window did not appear"; exit 1; }

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# run <args...> -> prints "<cpu percent> <the saver's statistics line>"
run() {
  QUORVEL_STATS=1 "$prefix/bin/quorvel" "$@" 2>"$work/stats" &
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

echo "at $size, load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for args in "/s" "-root" "-window-id $(printf '0x%x' "$host")"; do
  read -r cpu line < <(run $args)
  fps=$(sed -E 's/.*: ([0-9.]+) frames\/s.*/\1/' <<<"$line")
  sps=$(sed -E 's/.*, ([0-9.]+) steps\/s.*/\1/' <<<"$line")
  printf '%-22s %6s frames/s %6s steps/s   cpu %s%%\n' "${args%% *}" "$fps" "$sps" "$cpu"
done
