#!/usr/bin/env bash
# Builds Quorvel and starts the saver in a desktop window (any arguments are
# passed on instead, e.g. /s for full screen or /c for the settings dialog).
# Installs and builds only what the saver needs: no tests, no benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

tools/setup-debian.sh --saver
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quorvel
if [ $# -eq 0 ]; then
  set -- -window
fi
exec build/bin/quorvel "$@"
