#!/usr/bin/env bash
# What the running Linux saver costs when little moves, under Xvfb at
# 1920 x 1080 (unless told), 10 s measured after a 5 s start:
#   defaults (640x480 stretched to the screen) in /s, -root and -window-id
#   (another program's window covering the screen, xev's);
#   "Desktop - Best quality" with the statistics panel, in /s.
# For each: the saver's CPU as a share of one core, Xvfb's beside it, and
# frames and steps per second (QUORVEL_STATS=1). The load average is printed
# first: on a shared machine repeat the runs (the third argument) and read the
# spread. QUORVEL_FULL_REDRAW is passed on, so that the same commands give
# the figures of full composition.
# Usage: bench/saver/saver-idle.sh <build dir> [seconds, default 10] [repeats, default 1] [WxH]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
repeats=${3:-1}
size=${4:-1920x1080}
startup=5

. "$(dirname "$0")/saver-bench-common.sh"
unset QUORVEL_VSYNC
start_host_window

# case <label> <resolution> <panel 0|1> <saver arguments...>
case_run() {
  local label=$1 resolution=$2 panel=$3
  shift 3
  write_settings 40 250 0 "$resolution"
  write_extras "$panel"
  local cpu line fps sps
  read -r cpu line < <(run "$@")
  fps=$(sed -E 's/.*: ([0-9.]+) frames\/s.*/\1/' <<<"$line")
  sps=$(sed -E 's/.*, ([0-9.]+) steps\/s.*/\1/' <<<"$line")
  printf '%-28s %6s frames/s %6s steps/s   cpu %3s%%   Xvfb %3s%%   load %s\n' "$label" "$fps" "$sps" \
    "$cpu" "$(cat "$work/xvfb-cpu")" "$(cut -d' ' -f1 /proc/loadavg)"
}

echo "at $size, ${seconds} s after a ${startup} s start, $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg), full redraw: ${QUORVEL_FULL_REDRAW:-0}"
for _ in $(seq "$repeats"); do
  case_run "defaults /s" "640x480 - Good quality" 0 /s
  case_run "defaults -root" "640x480 - Good quality" 0 -root
  case_run "defaults -window-id" "640x480 - Good quality" 0 -window-id "$(printf '0x%x' "$host")"
  case_run "desktop + panel /s" "Desktop - Best quality" 1 /s
done
