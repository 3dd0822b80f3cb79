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

. "$(dirname "$0")/saver-bench-common.sh"
unset QUORVEL_VSYNC
start_host_window

echo "at $size, load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for args in "/s" "-root" "-window-id $(printf '0x%x' "$host")"; do
  read -r cpu line < <(run $args)
  fps=$(sed -E 's/.*: ([0-9.]+) frames\/s.*/\1/' <<<"$line")
  sps=$(sed -E 's/.*, ([0-9.]+) steps\/s.*/\1/' <<<"$line")
  printf '%-22s %6s frames/s %6s steps/s   cpu %s%%\n' "${args%% *}" "$fps" "$sps" "$cpu"
done
