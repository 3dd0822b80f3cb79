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

. "$(dirname "$0")/saver-bench-common.sh"

# run_rate <timeRate> <vsync 0|1>: defaults but for the time rate.
run_rate() {
  write_settings 40 250 "$1"
  QUORVEL_VSYNC=$2 run /s
}

read -r cpu line < <(run_rate 0 0)
fps=$(sed -E 's/.*: ([0-9.]+) frames\/s.*/\1/' <<<"$line")
echo "timeRate 0, vsync off:  $fps frames/s   (cpu ${cpu}%)   [$line]"
read -r cpu line < <(run_rate 0.1 0)
sps=$(sed -E 's/.*, ([0-9.]+) steps\/s.*/\1/' <<<"$line")
echo "timeRate 0.1:           $sps steps/s   (cpu ${cpu}%)   [$line]"
read -r cpu line < <(run_rate 0 1)
echo "timeRate 0, vsync on:   cpu ${cpu}% of one core   [$line]"
