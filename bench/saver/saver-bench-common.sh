# Sourced by the saver benchmarks: a private copy of the installed saver and
# a private home, an Xvfb display of its own at $size (default 1920x1080),
# and `run`, which runs the saver with the given arguments for $seconds after
# a start-up of $startup seconds (default 2) and prints "<cpu percent of one
# core> <the saver's statistics line>"; the display server's share over the
# same time is left in $work/xvfb-cpu. `start_host_window` opens a window of
# the display's size for -window-id and sets $host. Expects $build and
# $seconds; the caller may set $extra_cleanup to a command run on exit.
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/lib/xvfb.sh"
work=$(mktemp -d)
xvfb_pid=""
saver_pid=""
host_pid=""
extra_cleanup=${extra_cleanup:-}
cleanup() {
  [ -n "$saver_pid" ] && kill -KILL "$saver_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -z "$extra_cleanup" ] || eval "$extra_cleanup" || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ -x "$build/bin/quorvel" ] || { echo "no $build/bin/quorvel"; exit 1; }
prefix="$work/prefix"
mkdir -p "$prefix/bin" "$prefix/share" "$work/home"
cp "$build/bin/quorvel" "$prefix/bin/"
cp -r "$build/share/quorvel" "$prefix/share/quorvel"
data="$prefix/share/quorvel"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$XDG_CONFIG_HOME/quorvel"
unset XSCREENSAVER_WINDOW

start_xvfb "${size:-1920x1080}" || { echo "Xvfb did not start"; exit 1; }

start_host_window() {
  xev -name quorvel-bench-host -geometry "${size:-1920x1080}+0+0" >/dev/null 2>&1 &
  host_pid=$!
  host=""
  for _ in $(seq 50); do
    host=$(xdotool search --name '^quorvel-bench-host$' 2>/dev/null | head -1 || true)
    [ -n "$host" ] && break
    sleep 0.1
  done
  [ -n "$host" ] || { echo "the host window did not appear"; exit 1; }
}

# write_settings <maxPlants> <maxBugs> <timeRate> [resolution]: the 808-byte
# record with mutation rate 0.1, the default theme and the resolution text
# (default "Desktop - Best quality").
write_settings() {
  perl -e 'print pack("l< l< d< d< Z260 Z260 Z260 C x3", $ARGV[0], $ARGV[1], 0.1, $ARGV[2],
                      "Traditional Theme 1.QVL", $ARGV[3], $ARGV[4], 0)' \
    "$1" "$2" "$3" "$data" "${4:-Desktop - Best quality}" \
    >"$XDG_CONFIG_HOME/quorvel/Quorvel! Screen Saver Configuration.CFG"
}

# write_extras <0|1>: the statistics panel off or on (beside the settings).
write_extras() {
  printf '[Extras]\nShowStatistics=%s\n' "$1" >"$XDG_CONFIG_HOME/quorvel/Quorvel! Screen Saver Extras.ini"
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

run() {
  QUORVEL_STATS=1 "$prefix/bin/quorvel" "$@" 2>"$work/stats" &
  saver_pid=$!
  sleep "${startup:-2}"  # start-up: themes, background fitting
  local t0 c0 t1 c1
  local x0 x1
  t0=$(date +%s%N); c0=$(cpu_ticks "$saver_pid"); x0=$(cpu_ticks "$xvfb_pid")
  sleep "$seconds"
  t1=$(date +%s%N); c1=$(cpu_ticks "$saver_pid"); x1=$(cpu_ticks "$xvfb_pid")
  kill -TERM "$saver_pid"; wait "$saver_pid" || true; saver_pid=""
  local hz; hz=$(getconf CLK_TCK)
  awk -v c=$((x1 - x0)) -v hz="$hz" -v ns=$((t1 - t0)) 'BEGIN { printf "%.0f\n", 100 * c / hz / (ns / 1e9) }' \
    >"$work/xvfb-cpu"
  awk -v c=$((c1 - c0)) -v hz="$hz" -v ns=$((t1 - t0)) 'BEGIN { printf "%.0f ", 100 * c / hz / (ns / 1e9) }'
  grep 'frames/s' "$work/stats"
}
