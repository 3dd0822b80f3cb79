#!/usr/bin/env bash
# Measures the Linux saver in a crowded world under Xvfb at 1920 x 1080: up to
# 5,000 plants and 10,000 bugs, time rate 0, the output drawn 1:1 ("Desktop -
# Best quality"). After the run, prints the CPU it used and its frames and
# steps per second over the whole run (QUORVEL_STATS=1); the world fills up
# over the first minutes, so take ten of them for a figure (the default).
# Usage: bench/saver/saver-crowded.sh <build dir> [seconds, default 600]
# QUORVEL_THREADS is passed on to the saver.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-600}
startup=0
. "$(dirname "$0")/saver-bench-common.sh"

write_settings 5000 10000 0
read -r cpu line < <(run /s)
echo "cpu ${cpu}% of one core; $line"
