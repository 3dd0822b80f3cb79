#!/usr/bin/env bash
# Measures the Windows saver under Wine at 1920 x 1080 on a virtual display,
# with the default settings (640x480 stretched) but for the time rate:
#   1. CPU use, frames and steps per second at timeRate 0 (the default),
#   2. steps per second at timeRate 0.1 (steps back to back, one frame a second),
#   3. as 1 at "Desktop - Best quality" with the statistics panel.
# CPU is the saver process's own time (/proc/PID/stat) over the run, as a
# share of one core, measured after a 5 s start; Xvfb's and wineserver's
# beside it. QUORVEL_FULL_REDRAW is passed on to the saver.
# Usage: bench/saver/saver-cpu-wine.sh <cross build dir> [seconds per run, default 10] [repeats, default 1]
set -euo pipefail
. "$(dirname "$0")/../../tests/e2e/lib/xvfb.sh"

cross=$(cd "${1:-build-win}" && pwd)
seconds=${2:-10}
repeats=${3:-1}
package=$(ls "$cross"/Quorvel-*-win32.zip 2>/dev/null | head -1)
[ -n "$package" ] || { echo "no package in $cross (build the quorvel-package target)"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
saver_pid=""
cleanup() {
  set +e
  [ -n "$saver_pid" ] && kill "$saver_pid" 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb 1920x1080 || { echo "Xvfb did not start"; exit 1; }
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout 180 wineboot -i >/dev/null 2>&1 || true
timeout 120 wineserver -w || true

unzip -q "$package" -d "$work"
data="$work/Quorvel"
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorvel!.scr' \
  /v Path /d "$(winepath -w "$data")" /f >/dev/null 2>&1

# The 808-byte settings record: defaults but for the time rate and the
# resolution text; the extras file with the statistics panel off or on.
write_settings() {
  perl -e 'print pack("l< l< d< d< Z260 Z260 Z260 C x3", 40, 250, 0.1, $ARGV[0],
                      "Traditional Theme 1.QVL", $ARGV[1], $ARGV[2], 0)' \
    "$1" "$(winepath -w "$data")" "$2" >"$data/Quorvel! Screen Saver Configuration.CFG"
  printf '[Extras]\r\nShowStatistics=%s\r\n' "$3" >"$data/Quorvel! Screen Saver Extras.ini"
}

# The Windows process of this prefix that runs the saver.
saver_process() {
  local pid
  for pid in $(pgrep -f 'quorvel\.scr' || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}
# This prefix's wineserver.
wineserver_process() {
  local pid
  for pid in $(pgrep -x wineserver || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
share() { awk -v c="$1" -v hz="$(getconf CLK_TCK)" -v ns="$2" 'BEGIN { printf "%.0f", 100 * c / hz / (ns / 1e9) }'; }

# run <timeRate> <resolution> <panel 0|1> -> prints "<cpu percent> <Xvfb percent>
# <wineserver percent> <the saver's statistics line>"
run() {
  write_settings "$1" "$2" "$3"
  (cd "$work" && QUORVEL_STATS=1 exec wine "$data/quorvel.scr" /s 2>"$work/stats") &
  saver_pid=$!
  local pid=""
  for _ in $(seq 100); do pid=$(saver_process) && break; sleep 0.1; done
  [ -n "$pid" ] || { echo "the saver did not start"; exit 1; }
  sleep 5  # start-up: themes, background fitting
  local server; server=$(wineserver_process || echo "")
  local t0 c0 t1 c1 x0 x1 s0=0 s1=0
  t0=$(date +%s%N); c0=$(cpu_ticks "$pid"); x0=$(cpu_ticks "$xvfb_pid")
  [ -n "$server" ] && s0=$(cpu_ticks "$server")
  sleep "$seconds"
  t1=$(date +%s%N); c1=$(cpu_ticks "$pid"); x1=$(cpu_ticks "$xvfb_pid")
  [ -n "$server" ] && s1=$(cpu_ticks "$server")
  xdotool key space
  wait "$saver_pid" || true
  saver_pid=""
  local ns=$((t1 - t0))
  echo "$(share $((c1 - c0)) $ns) $(share $((x1 - x0)) $ns) $(share $((s1 - s0)) $ns)" \
    "$(grep 'frames/s' "$work/stats" | tr -d '\r' || echo "(no statistics)")"
}

echo "load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, full redraw: ${QUORVEL_FULL_REDRAW:-0}"
for _ in $(seq "$repeats"); do
  read -r cpu xvfb server line < <(run 0 "640x480 - Good quality" 0)
  echo "timeRate 0:        cpu ${cpu}% of one core (Xvfb ${xvfb}%, wineserver ${server}%)   [$line]"
  read -r cpu xvfb server line < <(run 0.1 "640x480 - Good quality" 0)
  echo "timeRate 0.1:      cpu ${cpu}% of one core (Xvfb ${xvfb}%, wineserver ${server}%)   [$line]"
  read -r cpu xvfb server line < <(run 0 "Desktop - Best quality" 1)
  echo "desktop + panel:   cpu ${cpu}% of one core (Xvfb ${xvfb}%, wineserver ${server}%)   [$line]"
done
